#include "driver/run_driver.h"
#include "host/posix_host.h"

int main(int argc, char** argv) {
  orvane::PosixHost host;
  return orvane::run_main(argc, argv, host);
}
