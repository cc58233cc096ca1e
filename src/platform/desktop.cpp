/*
 * Maps message-box button sets to their texts and answers and strips "&" mnemonics from button
 * texts; boxAnswerForText and boxDefaultAnswer go through boxButtonTexts, so a set's texts decide
 * which answers it allows.
 */
#include "platform/desktop.h"

#include <strings.h>

namespace mw {

std::vector<std::string> boxButtonTexts(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok: return {"OK"};
    case BoxButtons::YesNo: return {"Yes", "No"};
    case BoxButtons::OkCancel: return {"OK", "Cancel"};
    case BoxButtons::YesNoCancel: return {"Yes", "No", "Cancel"};
    case BoxButtons::RetryCancel: return {"Retry", "Cancel"};
  }
  return {"OK"};
}

std::string boxAnswerText(int answer) {
  switch (answer) {
    case BOX_OK: return "OK";
    case BOX_CANCEL: return "Cancel";
    case BOX_YES: return "Yes";
    case BOX_NO: return "No";
    case BOX_RETRY: return "Retry";
  }
  return "";
}

int boxAnswerForText(BoxButtons buttons, const std::string& text) {
  for (const auto& b : boxButtonTexts(buttons)) {
    if (strcasecmp(b.c_str(), text.c_str()) == 0) {
      // The matched text maps back through boxAnswerText: "yes" with YesNo gives BOX_YES, while
      // "Retry" with YesNo gives 0.
      for (int a : {BOX_OK, BOX_CANCEL, BOX_YES, BOX_NO, BOX_RETRY})
        if (boxAnswerText(a) == b) return a;
    }
  }
  return 0;
}

std::string plainButtonText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone "&" is dropped, "&&" keeps one "&" and a trailing "&" stays: "Save && E&xit" gives
    // "Save & Exit".
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&') continue;
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

int boxDefaultAnswer(BoxButtons buttons) { return boxAnswerForText(buttons, boxButtonTexts(buttons).front()); }

}  // namespace mw
