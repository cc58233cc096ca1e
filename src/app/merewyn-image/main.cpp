// merewyn-image: looks into stored image resources, draws scenes with the client's drawing code
// and builds image resources from art (see image_tool.h and encode_command.h).
#include <cstdio>
#include <cstring>

#include "encode_command.h"
#include "image_tool.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "encode") == 0) return mw::runEncodeCommand(argc - 1, argv + 1);
  return mw::imageToolMain(argc - 1, argv + 1, stdout, stderr);
}
