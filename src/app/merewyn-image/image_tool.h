// merewyn-image: looks into stored image resources and draws scenes with the client's own drawing
// code, for tests and for artists.
//
//   merewyn-image info IMAGE
//   merewyn-image render SCENE.json --raw OUT [--png OUT.png]
//   merewyn-image topng RAW OUT.png
//   merewyn-image encode ...            (see encode_command.h)
//
// IMAGE is a stored image resource exactly as the store holds it (big-endian). A raw frame is the
// 512 × 288 view as one master-palette index per pixel, bottom row first (147456 bytes); its PNG
// shows it through the direct-colour master palette, top row first.
//
// Scene file:
//   {"background": W, "clip": {"top":, "left":, "bottom":, "right":}, "draws": [...],
//    "pixelTests": [{"draw": i, "x":, "y":}, ...], "hitTests": [{"draw": i, "x":, "y":}, ...]}
// The frame is first filled with world colour W through the world colour map. The clip (top and
// right exclusive) is optional and defaults to the whole frame. A draw is either a cel
//   {"image": PATH, "cel": N, "x":, "y":, "drawFlags": F, "customColors": [16 numbers]}
// with its bottom-left corner at (x, y), or an object
//   {"image": PATH, "object": {"x", "y", "graphicState", "facing", "variant", "slotInContainer",
//    "customColors": [16], "held": [{"slot", "image", "graphicState", "facing", "variant",
//    "customColors"}]}}
// whose custom colours take the image's defaults where they are 0. A pixel test asks whether the
// pixel at (x, y) of a cel draw (relative to its bottom-left corner, with its flags) is clear; a
// hit test asks an object draw which part of it lies under view point (x, y). The last line on
// stdout is {"pixelTests": [0|1, ...], "hitTests": ["object" | "held:<slot>" | null, ...]}.
//
// Exit status: 0 done; 1 a bad scene, image or file (with a message on stderr); 2 usage.
#pragma once

#include <cstdio>

namespace mw {

constexpr int IMAGE_TOOL_VIEW_WIDTH = 512;
constexpr int IMAGE_TOOL_VIEW_HEIGHT = 288;

// Runs one command; argv[0] is the command name ("info", "render", "topng").
int imageToolMain(int argc, char** argv, FILE* out, FILE* err);

}  // namespace mw
