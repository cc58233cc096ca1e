#!/usr/bin/env bash
# Builds and runs every test: the normal build, the AddressSanitizer + UBSan build, and short
# libFuzzer smoke runs. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Sounds go to SDL's silent driver, which takes them as a real device would.
export SDL_AUDIODRIVER=dummy

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEREWYN_BENCH=ON
cmake --build build/release -j"$JOBS"
ctest --test-dir build/release --output-on-failure -j"$JOBS" -LE fuzz

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMEREWYN_SANITIZE=ON -DMEREWYN_BENCH=OFF
cmake --build build/asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
  ctest --test-dir build/asan --output-on-failure -j"$JOBS" -LE fuzz

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMEREWYN_FUZZ=ON -DMEREWYN_BENCH=OFF -DMEREWYN_TESTS=OFF -DMEREWYN_GUI=OFF
cmake --build build/fuzz -j"$JOBS"
ctest --test-dir build/fuzz --output-on-failure -L fuzz
