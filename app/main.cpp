/*
 * Calls OpenStandardDescriptors before the application object is built, then returns Run's result
 * as the exit code.
 */
#include "app/cplivetapp.h"
#include "document/standardstreams.h"

int main(int argc, char** argv) {
  OpenStandardDescriptors();
  CPlivetApp app(argc, argv);
  return app.Run();
}
