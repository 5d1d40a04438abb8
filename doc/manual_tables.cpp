// Writes the manual's generated parts from the plug-in's resources, so the manual cannot drift
// from them: names.ms defines one groff string per entry of the string table (S10002 and so
// on), parameters.ms lists every parameter of the camera tag and the video post with its label,
// symbol, id, unit, range and default, in the order of the attribute manager, each followed by
// a PNOTE call that adds the manual's remark on it.
// Usage: manual_tables RES_DIR OUT_DIR
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr double kPi = 3.141592653589793;

Json ReadJson(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path.string() + ": cannot open");
  try {
    return Json::parse(in);
  } catch (const Json::exception& e) {
    throw std::runtime_error(path.string() + ": " + e.what());
  }
}

// Text for groff: backslashes escaped, characters beyond ASCII as Unicode escapes, and no
// line that could start with a control character.
std::string Escape(const std::string& text) {
  std::string out = "\\&";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\e";
    } else if (c == '\n') {
      out += "\\en";
    } else if (c == '"') {
      out += "\\(dq";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      unsigned code = 0;
      int extra = 0;
      if ((c & 0xE0) == 0xC0) code = c & 0x1F, extra = 1;
      else if ((c & 0xF0) == 0xE0) code = c & 0x0F, extra = 2;
      else code = c & 0x07, extra = 3;
      for (int k = 0; k < extra && i + 1 < text.size(); ++k) code = (code << 6) | (text[++i] & 0x3F);
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04X]", code);
      out += buf;
    }
  }
  return out;
}

// A number as a reader wants it: up to three decimals, no trailing zeros.
std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  if (s.front() == '-') s = "\\-" + s.substr(1);
  return s;
}

// A value of a Float element in its unit: degrees for angles (stored as radians), per cent for
// fractions, scene units for lengths.
std::string InUnit(double v, const std::string& unit) {
  if (unit == "DEGREE") return Number(v * 180.0 / kPi) + "\\(de";
  if (unit == "PERCENT") return Number(v * 100.0) + "\\~%";
  return Number(v);
}

std::string UnitText(const Json& e) {
  const std::string type = e.value("type", "");
  const std::string unit = e.value("unit", "");
  if (unit == "DEGREE") return "angle in degrees";
  if (unit == "PERCENT") return "per cent";
  if (unit == "METER") return "length in scene units";
  if (type == "BOOL") return "switch (on or off)";
  if (type == "LONG") return e.contains("choices") ? "choice" : "whole number";
  if (type == "REAL") return "number";
  if (type == "VECTOR") return "vector x, y, z";
  if (type == "STRING") return "text";
  if (type == "FILENAME") return "image file";
  if (type == "TIME") return "time in seconds";
  if (type == "LINK") return "link to a shader";
  if (type == "BUTTON") return "button";
  if (type == "BITMAPBUTTON") return "image";
  return "";
}

std::string ChoiceText(const Json& choices, const std::string& key) {
  return key + " " + Escape(choices.value(key, std::string()));
}

std::string RangeText(const Json& e) {
  const std::string unit = e.value("unit", "");
  if (e.contains("choices")) {
    std::string s;
    for (const auto& [key, label] : e["choices"].items()) {
      if (!s.empty()) s += ", ";
      s += key + " " + Escape(label.get<std::string>());
    }
    return s;
  }
  const bool hasMin = e.contains("min"), hasMax = e.contains("max");
  if (hasMin && hasMax)
    return InUnit(e["min"].get<double>(), unit) + " to " + InUnit(e["max"].get<double>(), unit);
  if (hasMin) return "at least " + InUnit(e["min"].get<double>(), unit);
  if (hasMax) return "at most " + InUnit(e["max"].get<double>(), unit);
  return "";
}

std::string DefaultText(const Json& e) {
  if (!e.contains("default")) return "";
  const Json& d = e["default"];
  const std::string type = e.value("type", "");
  if (type == "BOOL") return d.get<bool>() ? "on" : "off";
  if (type == "LONG") {
    const std::string key = std::to_string(d.get<long long>());
    if (e.contains("choices") && e["choices"].contains(key)) return ChoiceText(e["choices"], key);
    return key;
  }
  if (type == "REAL") return InUnit(d.get<double>(), e.value("unit", ""));
  if (type == "VECTOR")
    return "(" + Number(d[0].get<double>()) + ", " + Number(d[1].get<double>()) + ", " + Number(d[2].get<double>()) + ")";
  if (type == "STRING") return d.get<std::string>().empty() ? "empty" : "\\f(CW" + Escape(d.get<std::string>()) + "\\fP";
  if (type == "FILENAME") return d.get<std::string>().empty() ? "none" : Escape(d.get<std::string>());
  if (type == "TIME") return Number(d.get<double>()) + "\\~s";
  if (type == "LINK") return "no link";
  return "";
}

bool IsParameter(const Json& e) {
  static const std::vector<std::string> kinds = {"BOOL",   "LONG", "REAL", "VECTOR", "STRING",
                                                 "FILENAME", "TIME", "LINK", "BUTTON"};
  const std::string type = e.value("type", "");
  if (type == "BITMAPBUTTON") return !e.value("label", std::string()).empty();
  for (const auto& k : kinds)
    if (type == k) return true;
  return false;
}

bool HasValue(const Json& e) {
  const std::string type = e.value("type", "");
  return type != "BUTTON" && type != "BITMAPBUTTON";
}

// One entry per parameter: its label, symbol and id, then what it holds.
void WriteParameter(std::ostream& out, const Json& e, const std::string& where) {
  const std::string symbol = e.value("symbol", "");
  if (HasValue(e) && !e.contains("default") && !e.value("computed", false))
    throw std::runtime_error(where + ": " + symbol + " has neither a default nor \"computed\"");
  out << ".IP \"\\fB" << Escape(e.value("label", "")) << "\\fP\" 2\n";
  out << "\\f(CW" << Escape(symbol) << "\\fP (" << e.value("id", 0) << ")";
  const std::string unit = UnitText(e);
  if (!unit.empty()) out << "; " << unit;
  out << ".\n";
  const std::string range = RangeText(e);
  if (!range.empty()) out << (e.contains("choices") ? "Values: " : "Range: ") << range << ".\n";
  const std::string def = DefaultText(e);
  if (!def.empty()) out << "Default: " << def << ".\n";
  if (e.value("computed", false)) out << "Set by the plug-in.\n";
  // The manual's own remark on the parameter, where it has one.
  out << ".PNOTE " << symbol << "\n";
}

// The node's elements in resource order; a group opens an indented block that holds its
// children, nested groups included.
void WriteNode(std::ostream& out, const Json& resource, const std::string& where) {
  const Json& elements = resource.at("elements");
  std::map<std::string, std::vector<const Json*>> children;
  std::vector<const Json*> top;
  for (const Json& e : elements) {
    if (e.value("type", "") == "PLUGIN") continue;
    if (e.contains("parent") && e["parent"].is_string())
      children[e["parent"].get<std::string>()].push_back(&e);
    else
      top.push_back(&e);
  }
  auto write = [&](auto&& self, const Json& e) -> void {
    if (e.value("type", "") == "GROUP") {
      out << ".LP\n\\fBGroup \\(lq" << Escape(e.value("label", "")) << "\\(rq\\fP (\\f(CW"
          << Escape(e.value("symbol", "")) << "\\fP)\n.RS\n";
      for (const Json* child : children[e.value("symbol", "")]) self(self, *child);
      out << ".RE\n";
    } else if (IsParameter(e)) {
      WriteParameter(out, e, where);
    }
  };
  for (const Json* e : top) write(write, *e);
}

std::string PluginLabel(const Json& resource) {
  for (const Json& e : resource.at("elements"))
    if (e.value("type", "") == "PLUGIN") return e.value("label", "");
  return resource.value("name", "");
}

void WriteParameters(const fs::path& resDir, const fs::path& outFile) {
  std::ofstream out(outFile);
  const struct {
    const char* file;
    const char* intro;
  } nodes[] = {
      {"OrbeloTag.json", "The camera tag"},
      {"Orbelo.json", "The video post"},
  };
  for (const auto& node : nodes) {
    const fs::path path = resDir / "description" / node.file;
    const Json resource = ReadJson(path);
    out << ".NH 2\n" << node.intro << ", \\(lq" << Escape(PluginLabel(resource)) << "\\(rq\n";
    out << ".LP\nFrom \\f(CWres/description/" << node.file << "\\fP, in the attribute manager's order.\n";
    WriteNode(out, resource, path.string());
  }
  if (!out.flush()) throw std::runtime_error(outFile.string() + ": cannot write");
}

void WriteNames(const fs::path& resDir, const fs::path& outFile) {
  const fs::path path = resDir / "strings.json";
  const Json strings = ReadJson(path);
  std::ofstream out(outFile);
  for (const auto& [id, text] : strings.items()) out << ".ds S" << id << " \"" << Escape(text.get<std::string>()) << "\n";
  if (!out.flush()) throw std::runtime_error(outFile.string() + ": cannot write");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: manual_tables RES_DIR OUT_DIR\n";
    return 2;
  }
  try {
    const fs::path resDir = argv[1], outDir = argv[2];
    WriteNames(resDir, outDir / "names.ms");
    WriteParameters(resDir, outDir / "parameters.ms");
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
