// Answers about a running Tcl 8.6 evaluation that need the interpreter's private structures.
//
// Bracket detection. Tcl 8.6 compiles a bracketed command substitution inline, so a waiting command
// inside brackets could suspend its coroutine without complaint; the host must refuse that. The
// command frames (`iPtr->cmdFramePtr`) of the running coroutine say where each level is: for a
// bytecode frame, TclGetSrcInfoForPc maps the frame's program counter back to the source text of
// the command it is running. That position is "in brackets" when it lies inside a command token
// of the frame's source, parsed with Tcl_ParseCommand and descending into braced and quoted words
// as nested scripts (they are loop bodies, if branches, expressions and the like). A frame of an
// uncompiled evaluation is in brackets when its command text lies inside the text of the command
// of the frame that called it. Any level in brackets makes the whole wait illegal, because
// suspending would leave that substitution half done.
//
// Parsing a large procedure body for every wait would cost about half a millisecond, so answers
// are cached per bytecode and command offset. A bytecode's address can be reused after it is
// freed, so each cache entry keeps a copy of the source text and is trusted only while it matches.

#include "script/tcl_internals.h"

#include <tclInt.h>
#include <tclCompile.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace mw {

namespace {

// Parsing never goes deeper than this; deeper nesting is treated as "not in brackets".
constexpr int MAX_PARSE_DEPTH = 64;
// The cache forgets everything when it holds this many bytecodes.
constexpr size_t MAX_CACHED_CODES = 512;

// 1: in brackets, 0: not (or not found).
int scriptOffsetInBrackets(const char* script, int length, const char* target, int depth) {
  if (depth > MAX_PARSE_DEPTH || length <= 0) return 0;
  const char* p = script;
  const char* end = script + length;
  while (p < end) {
    Tcl_Parse parse;
    if (Tcl_ParseCommand(nullptr, p, int(end - p), 0, &parse) != TCL_OK) return 0;
    const char* cmdStart = parse.commandStart;
    const char* cmdEnd = cmdStart + parse.commandSize;
    if (parse.commandSize <= 0 && cmdEnd <= p) {
      Tcl_FreeParse(&parse);
      return 0;
    }
    if (target >= cmdStart && target < cmdEnd) {
      int answer = 0;
      Tcl_Token* token = parse.tokenPtr;
      for (int w = 0; w < parse.numWords; ++w) {
        Tcl_Token* word = token;
        int components = word->numComponents;
        if (target >= word->start && target < word->start + word->size) {
          for (int c = 1; c <= components; ++c) {
            Tcl_Token* part = word + c;
            if (part->type == TCL_TOKEN_COMMAND && target >= part->start && target < part->start + part->size) {
              answer = 1;
              break;
            }
          }
          if (!answer && components == 1 && word[1].type == TCL_TOKEN_TEXT &&
              target >= word[1].start && target < word[1].start + word[1].size && target != word->start) {
            // A braced or quoted literal: a nested script (body, branch, expression).
            answer = scriptOffsetInBrackets(word[1].start, word[1].size, target, depth + 1);
          }
          break;
        }
        token += components + 1;
      }
      Tcl_FreeParse(&parse);
      return answer;
    }
    Tcl_FreeParse(&parse);
    if (cmdEnd <= p) return 0;
    p = cmdEnd;
  }
  return 0;
}

}  // namespace

struct BracketCache {
  struct Entry {
    std::string source;
    std::unordered_map<const char*, bool> answers;  // by program counter
  };
  std::unordered_map<const void*, Entry> codes;
};

BracketCache* bracketCacheCreate() { return new BracketCache; }
void bracketCacheDestroy(BracketCache* cache) { delete cache; }
size_t bracketCacheSize(const BracketCache* cache) { return cache ? cache->codes.size() : 0; }

bool tclOffsetInBrackets(const char* source, int length, int offset) {
  if (!source || offset < 0 || offset >= length) return false;
  return scriptOffsetInBrackets(source, length, source + offset, 0) != 0;
}

static bool bytecodeFrameInBrackets(CmdFrame* frame, BracketCache* cache) {
  const ByteCode* code = static_cast<const ByteCode*>(frame->data.tebc.codePtr);
  if (!code || !code->source) return false;
  const char* pc = frame->data.tebc.pc;

  // Answers are kept per program counter, so a hit costs neither the source lookup (linear in
  // the number of commands) nor a parse.
  BracketCache::Entry* entry = nullptr;
  if (cache) {
    auto it = cache->codes.find(code);
    if (it != cache->codes.end() && it->second.source.size() == size_t(code->numSrcBytes) &&
        std::memcmp(it->second.source.data(), code->source, size_t(code->numSrcBytes)) == 0) {
      entry = &it->second;
      auto answer = entry->answers.find(pc);
      if (answer != entry->answers.end()) return answer->second;
    } else {
      if (cache->codes.size() >= MAX_CACHED_CODES) cache->codes.clear();
      entry = &cache->codes[code];
      entry->source.assign(code->source, size_t(code->numSrcBytes));
      entry->answers.clear();
    }
  }

  CmdFrame copy = *frame;
  copy.cmd = nullptr;
  copy.len = 0;
  TclGetSrcInfoForPc(&copy);
  // The call may turn the copy into a file location and take a reference to its path.
  if (copy.type == TCL_LOCATION_SOURCE && copy.data.eval.path) Tcl_DecrRefCount(copy.data.eval.path);
  bool in = false;
  if (copy.cmd) {
    long offset = copy.cmd - code->source;
    // The first command of a script cannot be inside brackets (every thread's bottom frame is such).
    if (offset > 0 && offset < code->numSrcBytes) {
      in = scriptOffsetInBrackets(code->source, code->numSrcBytes, copy.cmd, 0) != 0;
    }
  }
  if (entry) entry->answers[pc] = in;
  return in;
}

Tcl_Command tclCurrentCoroutine(Tcl_Interp* interp) {
  Interp* iPtr = reinterpret_cast<Interp*>(interp);
  CoroutineData* corPtr = iPtr->execEnvPtr ? iPtr->execEnvPtr->corPtr : nullptr;
  return corPtr ? reinterpret_cast<Tcl_Command>(corPtr->cmdPtr) : nullptr;
}

SuspendCheck tclCheckSuspend(Tcl_Interp* interp, Tcl_Command coroutine, const char* coroutineName,
                             BracketCache* cache) {
  Interp* iPtr = reinterpret_cast<Interp*>(interp);
  CoroutineData* corPtr = iPtr->execEnvPtr ? iPtr->execEnvPtr->corPtr : nullptr;
  if (!corPtr || !corPtr->cmdPtr) return SUSPEND_NOT_COROUTINE;
  if (coroutine) {
    if (reinterpret_cast<Tcl_Command>(corPtr->cmdPtr) != coroutine) return SUSPEND_NOT_COROUTINE;
  } else {
    const char* name = Tcl_GetCommandName(interp, reinterpret_cast<Tcl_Command>(corPtr->cmdPtr));
    if (!name || !coroutineName || std::strcmp(name, coroutineName) != 0) return SUSPEND_NOT_COROUTINE;
  }

  CmdFrame* stop = corPtr->caller.cmdFramePtr;
  for (CmdFrame* frame = iPtr->cmdFramePtr; frame && frame != stop; frame = frame->nextPtr) {
    if (frame->type == TCL_LOCATION_BC) {
      if (bytecodeFrameInBrackets(frame, cache)) return SUSPEND_IN_BRACKETS;
    } else if (frame->type == TCL_LOCATION_EVAL || frame->type == TCL_LOCATION_SOURCE) {
      CmdFrame* outer = frame->nextPtr;
      if (outer && outer != stop && (outer->type == TCL_LOCATION_EVAL || outer->type == TCL_LOCATION_SOURCE) &&
          frame->cmd && outer->cmd && frame->cmd >= outer->cmd && frame->cmd < outer->cmd + outer->len) {
        return SUSPEND_IN_BRACKETS;
      }
    }
  }
  return SUSPEND_OK;
}

long tclCommandCount(Tcl_Interp* interp) { return reinterpret_cast<Interp*>(interp)->cmdCount; }

}  // namespace mw
