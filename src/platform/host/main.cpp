// The shipped start-up: the services of the process's environment, then the program.
#include "platform/dos_services.h"
#include "platform/host/catalogue.h"
#include "platform/host/host_services.h"

int main(int argc, char** argv) {
  // The user's language first: every line, --help's too, is said in it.
  (void)LoadCatalogue(CatalogueSearchOfEnvironment());  // none: English
  // Before anything else, so that a malformed TARVEX_DRIVES hides neither.
  AnswerHostOption(argc, argv);
  std::unique_ptr<HostServices> services = HostServicesFromEnvironment(argc, argv);
  ActiveServices = services.get();
  TarvexMain();
}
