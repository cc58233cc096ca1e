/*
 * Implements the encode subcommand. It reads the options and two paths from argv, passes the
 * description path to buildImageFromFile, and writes the resulting block to the output path
 * unchanged. printSummary then reads counts and names from the same BuiltImage. Nothing is written
 * when the build fails, and the summary is printed only after a successful write.
 */
#include "encode_command.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "art/image_builder.h"
#include "gfx/cel.h"

namespace mw {

namespace {

constexpr const char* ENCODE_USAGE = "usage: merewyn-image encode [--root DIR] [--quiet] DESCRIPTION OUT\n";

// Tallies two figures across all cels before printing: the number of cels with the CELFLG_CODED
// flag, and the sum of their stored pixel bytes.
void printSummary(const std::string& out, const BuiltImage& image) {
  size_t coded = 0;
  size_t pixelBytes = 0;
  for (const BuiltCel& c : image.cels) {
    if (c.flags & CELFLG_CODED) ++coded;
    pixelBytes += c.storedBytes;
  }
  // The ", image NAME" suffix appears only when the built image has a name; otherwise the line
  // ends after the byte count.
  std::printf("%s: %zu bytes%s%s\n", out.c_str(), image.block.size(), image.name.empty() ? "" : ", image ",
              image.name.c_str());
  std::printf("  %zu colours, %zu cels (%zu coded, %zu pixel bytes), %zu poses, %zu views\n",
              image.colorMap.size(), image.cels.size(), coded, pixelBytes, image.poses.size(), image.views.size());
  for (size_t i = 0; i < image.states.size(); ++i)
    std::printf("  graphic state %zu: %s\n", i, image.states[i].c_str());
  for (size_t i = 0; i < image.chores.size(); ++i) std::printf("  chore %zu: %s\n", i, image.chores[i].c_str());
  for (size_t i = 0; i < image.choreStates.size(); ++i)
    std::printf("  chore state %zu: %s\n", i, image.choreStates[i].c_str());
}

}  // namespace

int runEncodeCommand(int argc, char** argv) {
  ImageBuildOptions options;
  bool quiet = false;
  std::vector<std::string> paths;
  // The loop starts at 1 because argv[0] is the command word. A "--root" with no value after it
  // falls through to the dash branch and produces the usage text.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) {
      options.rootDir = argv[++i];
    } else if (a == "--quiet") {
      quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fputs(ENCODE_USAGE, stderr);
      return 2;
    } else {
      paths.push_back(a);
    }
  }
  // Exactly two positional paths are needed, the description and the output; one or three paths
  // both give status 2.
  if (paths.size() != 2) {
    std::fputs(ENCODE_USAGE, stderr);
    return 2;
  }
  BuiltImage image;
  // On failure, each error the builder collected is printed on its own line, and the output file
  // is never opened.
  if (buildImageFromFile(paths[0], options, image) != IMGB_OK) {
    for (const std::string& e : image.errors) std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  // Checking the stream only after close covers three failures at once: the open, the write and
  // the final flush.
  std::ofstream out(paths[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.block.data()), std::streamsize(image.block.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write the image\n", paths[1].c_str());
    return 1;
  }
  if (!quiet) printSummary(paths[1], image);
  return 0;
}

}  // namespace mw
