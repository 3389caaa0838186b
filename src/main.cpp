#include "driver/run_driver.h"
#include "host/posix_host.h"

int main(int argc, char** argv) {
  if (!orvane::prepare_process()) return orvane::kExitFailure;
  orvane::PosixHost host;
  return orvane::run_main(argc, argv, host);
}
