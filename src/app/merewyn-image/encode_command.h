// `merewyn-image encode`: builds a stored image resource from a description and PNG art.
#pragma once

namespace mw {

// Runs the encode command; argv[0] is "encode". Usage:
//
//   merewyn-image encode [--root DIR] [--quiet] DESCRIPTION OUT
//
// writes the stored image resource (the big-endian block the client's store holds as resource
// type 2) built from DESCRIPTION to OUT, and prints a summary of what it holds unless --quiet.
// With --root, every PNG the description names must lie inside DIR. Errors are printed as
// "FILE:LINE: text". Exit status: 0 done, 1 the image could not be built or written, 2 usage.
int runEncodeCommand(int argc, char** argv);

}  // namespace mw
