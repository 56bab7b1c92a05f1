// tolvane: keeps a host name at a dynamic DNS provider pointed at this
// machine's public address.
#include <string>
#include <vector>

#include "app/entry.h"
#include "common/platform.h"
#include "update/update.h"

int main(int argc, char** argv) {
  tolvane::prepareProcess();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return tolvane::runTolvane(args, tolvane::update);
}
