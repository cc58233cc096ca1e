// merewyn-store: inspects and checks a Merewyn resource store (see src/store/store_tool.h).
#include <cstdio>

#include "store/store_tool.h"

int main(int argc, char** argv) { return mw::storeToolMain(argc, argv, stdout, stderr); }
