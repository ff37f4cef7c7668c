// The shipped start-up: signals, the drives, the services, then the program.
#include "platform/dos_services.h"
#include "platform/host/host_services.h"

int main(int argc, char** argv) {
  // Before anything else, so that a malformed TARVEX_DRIVES hides neither.
  AnswerHostOption(argc, argv);
  InstallHostSignals();
  std::unique_ptr<HostServices> services = HostServicesFromEnvironment(argc, argv);
  ActiveServices = services.get();
  TarvexMain();
}
