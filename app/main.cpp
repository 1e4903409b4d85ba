#include "cplivetapp.h"

int main(int argc, char** argv) {
  CPlivetApp app(argc, argv);
  return app.Run();
}
