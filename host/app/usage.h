// What orbelo-host says about its own command line: the synopsis, and one line for a command
// line it cannot parse that names what is wrong and what would be right.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

namespace app {

// The synopsis `orbelo-host help` prints, the same as the README's usage block.
extern const std::string_view kSynopsis;

// The error line for a command line CLI11 refused: an unknown verb names itself and lists the
// verbs, an unknown option names the nearest option where one is close.
std::string ParseErrorLine(const CLI::App& app, const CLI::ParseError& error);

}  // namespace app
