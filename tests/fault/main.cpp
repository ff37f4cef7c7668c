// The start-up of the fault-injecting build: the shipped start-up, with the
// host services wrapped in the decorator that follows TARVEX_FAULTS. A plan
// that cannot be read is refused as a malformed drive list is.
#include <unistd.h>

#include <cstdlib>

#include "fault_services.h"
#include "platform/dos_services.h"
#include "platform/host/catalogue.h"
#include "platform/host/host_services.h"

int main(int argc, char** argv) {
  (void)LoadCatalogue(CatalogueSearchOfEnvironment());  // none: English
  std::unique_ptr<HostServices> services = HostServicesFromEnvironment(argc, argv);
  fault::Plan plan;
  const char* text = getenv("TARVEX_FAULTS");
  std::string error = plan.Parse(text != nullptr ? text : "");
  if (!error.empty()) {
    error.push_back('\n');
    ssize_t ignored = write(STDERR_FILENO, error.data(), error.size());
    (void)ignored;
    return 125;
  }
  static FaultServices faults(*services, std::move(plan));
  ActiveServices = &faults;
  TarvexMain();
}
