// --param and --press: what a user does in the attribute manager, from the command line.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "c4d.h"

namespace app {

struct AttributeEdit {
  bool press = false;  // --press NODE.ID, else --param NODE.ID=VALUE
  std::string text;
};

// Adds --param and --press to a verb; Edits() answers them in command-line order.
class AttributeEditOptions {
 public:
  void AddTo(CLI::App* verb);
  std::vector<AttributeEdit> Edits() const;

 private:
  CLI::App* verb_ = nullptr;
  CLI::Option* param_ = nullptr;
  CLI::Option* press_ = nullptr;
  std::vector<std::string> params_;
  std::vector<std::string> presses_;
};

// Sets each value through the parameter path as the user would and presses each button;
// false after one error line ("VERB: --param TEXT: ...") with the exit code in exitCode.
bool ApplyAttributeEdits(const std::string& verb, BaseDocument* doc, const std::vector<AttributeEdit>& edits,
                         int& exitCode);

}  // namespace app
