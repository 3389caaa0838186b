/*
 * Runs the driver on a POSIX host and returns its status, or ends by the stop signal when the
 * status encodes it.
 */
#include "driver/run_driver.h"
#include "host/posix_host.h"

int main(int argc, char** argv) {
  if (!orvane::prepare_process()) return orvane::kExitFailure;
  orvane::PosixHost host;
  const int status = orvane::run_main(argc, argv, host);
  if (status > orvane::kExitSignalBase && host.stop_signal() == status - orvane::kExitSignalBase) {
    orvane::end_by_signal(host.stop_signal());
  }
  return status;
}
