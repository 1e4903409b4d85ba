#include "cplivetapp.h"
#include "standardstreams.h"

int main(int argc, char** argv) {
  OpenStandardDescriptors();
  CPlivetApp app(argc, argv);
  return app.Run();
}
