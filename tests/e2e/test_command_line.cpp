// The command line as a user types it: the synopsis, typos in verbs and options, names of
// files to write that cannot be written, and edits that say what became of them.
#include <fstream>
#include <sstream>

#include "render_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Both example scenes are read from EXAMPLES_DIR, which the build supplies as a macro. The fisheye
// serves the option and path checks, and the panorama serves the stereo and choice checks.
const std::string kFish = std::string(EXAMPLES_DIR) + "/Fisheye.json";
const std::string kPano = std::string(EXAMPLES_DIR) + "/Panorama360.json";

// Every run writes its output to log.txt in the test's own folder. The text a test checks comes
// back in the RunResult, so the file itself is never read here.
class CommandLine : public RenderTest {
 protected:
  RunResult Run(const std::vector<std::string>& args) { return RunHost(args, Dir() / "log.txt"); }
};

// The usage block of the README's command-line section.
std::string ReadmeSynopsis() {
  // The README sits one folder above the examples folder. The first loop skips to the section
  // heading, the second skips to the opening fence of its code block, and the third gathers the
  // block with line ends put back. If the heading or a fence is missing, getline fails and the
  // answer is what was gathered, possibly empty.
  std::ifstream readme(fs::path(EXAMPLES_DIR).parent_path() / "README.md");
  std::string line;
  while (std::getline(readme, line) && line != "## The command line") {
  }
  while (std::getline(readme, line) && line != "```") {
  }
  std::string block;
  while (std::getline(readme, line) && line != "```") block += line + "\n";
  return block;
}

TEST_F(CommandLine, HelpPrintsTheReadmeSynopsis) {
  const std::string synopsis = ReadmeSynopsis();
  // An empty synopsis would make the prefix comparison below pass trivially, since substr(0, 0) is
  // empty. So the block must at least hold the help line itself.
  ASSERT_NE(synopsis.find("orbelo-host help\n"), std::string::npos) << synopsis;
  const RunResult r = Run({"help"});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  // Only the start of the output must equal the README block; help may print more after it.
  EXPECT_EQ(r.log.substr(0, synopsis.size()), synopsis);
}

TEST_F(CommandLine, HelpTextsGiveTheLimitsAndFormatsThatHold) {
  const RunResult draw = Run({"draw", "--help"});
  EXPECT_EQ(draw.exitCode, 0) << draw.log;
  // The draw help must state the range that really holds. It must not name a larger bound or PNG
  // output.
  EXPECT_NE(draw.log.find("[1 - 32767]"), std::string::npos) << draw.log;
  EXPECT_EQ(draw.log.find("65536"), std::string::npos) << draw.log;
  EXPECT_EQ(draw.log.find("as PNG"), std::string::npos) << draw.log;
  // What the help promises, the verb does: the largest side it names, and a TIFF.
  const RunResult tall = Run({"draw", kFish, "-o", (Dir() / "tall.tif").string(), "--width", "1", "--height", "32767"});
  // 32767 is the top of the stated range and is accepted even with a width of 1. One past it,
  // 32768, is refused with exit code 2.
  EXPECT_EQ(tall.exitCode, 0) << tall.log;
  const RunResult over = Run({"draw", kFish, "-o", (Dir() / "over.png").string(), "--width", "32768"});
  EXPECT_EQ(over.exitCode, 2) << over.log;
}

TEST_F(CommandLine, TyposGetOneLineThatNamesWhatWasMeant) {
  const std::string out = (Dir() / "t.png").string();
  // Each case pairs the arguments with the single line the log must hold. A near miss such as
  // 'rendr' gets a suggestion in parentheses, while 'paint' and '--quality' get none.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"rendr", kFish, "-o", out},
       "orbelo-host: unknown verb 'rendr' (did you mean render?); the verbs are console, help, render, save, describe, "
       "draw, pad, menu, command"},
      {{"paint", kFish}, "orbelo-host: unknown verb 'paint'; the verbs are console, help, render, save, describe, draw, "
                         "pad, menu, command"},
      {{"render", kFish, "-o", out, "--widht", "64"}, "orbelo-host: render: unknown option --widht (did you mean --width?)"},
      {{"render", kFish, "-o", out, "--thread=2"}, "orbelo-host: render: unknown option --thread (did you mean --threads?)"},
      // The global options count too, wherever they stand.
      {{"draw", kFish, "-o", out, "--plugin", "x"}, "orbelo-host: draw: unknown option --plugin (did you mean --plugins?)"},
      {{"--answr", "yes"}, "orbelo-host: unknown option --answr (did you mean --answer?)"},
      {{"render", kFish, "-o", out, "--quality", "9"}, "orbelo-host: render: unknown option --quality"},
      {{"save", kFish, out, "extra"}, "orbelo-host: save: the argument 'extra' was not expected"},
  };
  // Every case must fail with exit code 2 and leave exactly one line, so nothing else, plug-in
  // output included, reached the log.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(Lines(r.log), std::vector<std::string>{c.line});
  }
  // No case may get as far as writing the output file, not even those whose error concerns a later
  // argument.
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(CommandLine, NamesOfFilesToWriteAreCheckedBeforeAnyWork) {
  const std::string dir = Dir().string();
  // This is a plain file, not a folder, so a path through it gives 'is not a folder' rather than
  // 'does not exist'.
  std::ofstream(Dir() / "plain") << "a file, no folder\n";
  // render, save, describe, draw, pad and command each have their output name checked, whether it
  // comes by -o, as a positional argument or by --save. A '####' frame pattern with --frames still
  // has its folder checked.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"render", kFish, "-o", dir + "/x.jpg"}, "render: " + dir + "/x.jpg: unsupported extension '.jpg' (use .png, .tif or .tiff)"},
      {{"render", kFish, "-o", dir + "/x"}, "render: " + dir + "/x: missing file extension (use .png, .tif or .tiff)"},
      {{"render", kFish, "-o", dir + "/nodir/x.png"}, "render: " + dir + "/nodir/x.png: the folder " + dir + "/nodir does not exist"},
      {{"render", kFish, "-o", dir + "/plain/x_####.png", "--frames", "0..1"},
       "render: " + dir + "/plain/x_####.png: " + dir + "/plain is not a folder"},
      {{"save", kFish, dir + "/nodir/x.json"}, "save: " + dir + "/nodir/x.json: the folder " + dir + "/nodir does not exist"},
      {{"describe", kFish, "tag", "-o", dir + "/plain/x.json"}, "describe: " + dir + "/plain/x.json: " + dir + "/plain is not a folder"},
      {{"draw", kFish, "-o", dir + "/view.bmp"}, "draw: " + dir + "/view.bmp: unsupported extension '.bmp' (use .png, .tif or .tiff)"},
      {{"pad", kFish, "-o", dir + "/pad"}, "pad: " + dir + "/pad: missing file extension (use .png, .tif or .tiff)"},
      {{"pad", kFish, "--save", dir + "/nodir/p.json"}, "pad: " + dir + "/nodir/p.json: the folder " + dir + "/nodir does not exist"},
      {{"command", "Orbelo Fisheye Camera", "-o", dir + "/nodir/c.json"},
       "command: " + dir + "/nodir/c.json: the folder " + dir + "/nodir does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    // The one line alone: the plug-in was not even loaded, so it printed nothing.
    EXPECT_EQ(Lines(r.log), std::vector<std::string>{c.line});
  }
}

// The stereo switch written with --set is put back by the document's evaluation, and the host
// reports that in one warning pointing to --param. HostLines drops the plug-in's console lines, so
// only the host's own output is compared.
TEST_F(CommandLine, SetWarnsWhenTheEvaluationPutsBackWhatItWrote) {
  const std::string out = (Dir() / "stereo.json").string();
  const RunResult set = Run({"save", kPano, out, "--set", "tag.ORBELOTAG_STEREO=true"});
  EXPECT_EQ(set.exitCode, 0) << set.log;
  EXPECT_EQ(HostLines(set.log),
            std::vector<std::string>{"save: warning: --set tag.ORBELOTAG_STEREO=true: the document's evaluation put back "
                                     "false, what the tag holds now; --param tag.ORBELOTAG_STEREO=true sets it as the "
                                     "attribute manager does"});
  // Only the last assignment of an id is judged, and a value that stays is no news.
  const RunResult again = Run({"save", kPano, out, "--set", "tag.ORBELOTAG_STEREO=true", "--set",
                               "tag.ORBELOTAG_STEREO=false", "--set", "tag.ORBELOTAG_EYE_SEPARATION=9"});
  // The last --set of the stereo id writes false, which evaluation leaves alone, and the eye
  // separation is not put back either. So the host prints nothing.
  EXPECT_EQ(again.exitCode, 0) << again.log;
  EXPECT_EQ(HostLines(again.log), std::vector<std::string>{});
  // The way the warning points to switches stereo on.
  const RunResult param = Run({"save", kPano, out, "--param", "tag.ORBELOTAG_STEREO=true"});
  EXPECT_EQ(param.exitCode, 0) << param.log;
  EXPECT_EQ(HostLines(param.log), std::vector<std::string>{});
  // The saved scene is read back to confirm the change: container keys are numeric ids as strings,
  // and the switch is stored as the int 1.
  const nlohmann::json saved = nlohmann::json::parse(std::ifstream(out));
  EXPECT_EQ(saved.at("renderData").at(0).at("container").at("8000").at("int"), 1) << saved.at("renderData").dump();
}

TEST_F(CommandLine, ChoicesGoByNameAndErrorsListThem) {
  const std::string out = (Dir() / "choice.json").string();
  // A choice is accepted by name: 'fish' matches the listed 'Fish', and a label with spaces works
  // too. Each is stored as its number, 1 for both here.
  const RunResult named = Run({"save", kPano, out, "--set", "tag.ORBELOTAG_PROJECTION=fish", "--param",
                               "vp.ORBELOVP_STEREO_OUTPUT=Side By Side"});
  ASSERT_EQ(named.exitCode, 0) << named.log;
  const nlohmann::json saved = nlohmann::json::parse(std::ifstream(out));
  // Objects without 'tags' get an empty array from value(), so only existing tags are checked, and
  // each must hold choice 1.
  for (const auto& object : saved.at("objects")) {
    for (const auto& tag : object.value("tags", nlohmann::json::array())) EXPECT_EQ(tag.at("container").at("1006").at("int"), 1);
  }
  EXPECT_EQ(saved.at("renderData").at(0).at("videoPosts").at(0).at("container").at("1030").at("int"), 1);

  // A refusal lists every choice with its number. A misspelt name, a name that is no choice and an
  // index past the end (7 of four) all get this tail; the bad value is quoted only when it is not
  // a number.
  const std::string choices = "one of the choices 0 Panorama, 1 Fish, 2 Cylindrical, 3 Cube map";
  const struct {
    std::vector<std::string> args;
    std::string line;
  } refused[] = {
      {{"--set", "tag.ORBELOTAG_PROJECTION=fisheye"}, "save: --set tag.ORBELOTAG_PROJECTION=fisheye: \"fisheye\" is not " + choices},
      {{"--param", "tag.ORBELOTAG_PROJECTION=dome"}, "save: --param tag.ORBELOTAG_PROJECTION=dome: \"dome\" is not " + choices},
      {{"--param", "tag.ORBELOTAG_PROJECTION=7"}, "save: --param tag.ORBELOTAG_PROJECTION=7: 7 is not " + choices},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    // Each case starts from the same save command and appends its own option; the output file is
    // never expected to appear.
    std::vector<std::string> args{"save", kPano, (Dir() / "never.json").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(HostLines(r.log), std::vector<std::string>{c.line});
  }
}

TEST_F(CommandLine, AngleLimitsShowDegrees) {
  // 400 degrees is beyond the 360-degree limit. --set writes it anyway and warns, giving radians
  // with degrees: 400 × pi / 180 ≈ 6.9813.
  const RunResult set = Run({"save", kFish, (Dir() / "wide.json").string(), "--set", "tag.ORBELOTAG_FISH_FOV=400deg"});
  EXPECT_EQ(set.exitCode, 0) << set.log;
  EXPECT_EQ(HostLines(set.log),
            std::vector<std::string>{"save: warning: --set tag.ORBELOTAG_FISH_FOV=400deg: 6.981317007977318 (400 deg) is "
                                     "outside the limits 0.017453292519943295 (1 deg) to 6.283185307179586 (360 deg); "
                                     "written anyway"});
  // --param clamps the value to the element's maximum, 2 pi, and reports that as a plain note, not
  // a warning.
  const RunResult clamped = Run({"save", kFish, (Dir() / "wide.json").string(), "--param", "tag.ORBELOTAG_FISH_FOV=400deg"});
  EXPECT_EQ(clamped.exitCode, 0) << clamped.log;
  EXPECT_EQ(HostLines(clamped.log),
            std::vector<std::string>{"save: --param tag.ORBELOTAG_FISH_FOV=400deg: clamped to 6.283185307179586 (360 deg), "
                                     "the element's maximum"});
}

TEST_F(CommandLine, ADisabledRefusalNamesWhatEnablesTheElement) {
  // The refusal names the element by id and symbol, then what would enable it; the tail grows when
  // more than one switch is off.
  const std::string prefix = "save: --param tag.ORBELOTAG_EYE_SEPARATION=5: the tag's 1025 ORBELOTAG_EYE_SEPARATION is "
                             "disabled in the attribute manager; ";
  const struct {
    std::vector<std::string> sets;
    std::string tail;
  } cases[] = {
      {{}, "Stereoscopic (ORBELOTAG_STEREO) on enables it"},
      {{"--set", "tag.ORBELOTAG_ENABLE=false"}, "Enable (ORBELOTAG_ENABLE) on and Stereoscopic (ORBELOTAG_STEREO) on enable it"},
  };
  // With no extra sets, only Stereoscopic is off. With Enable also set false, both switches are
  // named, Enable first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    // The --param comes before the case's --set options, yet the refusal takes them into account.
    std::vector<std::string> args{"save", kFish, (Dir() / "never.json").string(), "--param", "tag.ORBELOTAG_EYE_SEPARATION=5"};
    args.insert(args.end(), c.sets.begin(), c.sets.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(HostLines(r.log), std::vector<std::string>{prefix + c.tail});
  }
  // The zero-parallax distance needs converged eyes, a choice.
  const RunResult parallax = Run({"save", kFish, (Dir() / "never.json").string(), "--set", "render.HOST_RENDER_STEREO=true",
                                  "--set", "tag.ORBELOTAG_CONVERGENCE=0", "--param", "tag.ORBELOTAG_ZERO_PARALLAX=50"});
  EXPECT_EQ(parallax.exitCode, 2);
  EXPECT_EQ(HostLines(parallax.log),
            std::vector<std::string>{"save: --param tag.ORBELOTAG_ZERO_PARALLAX=50: the tag's 1026 ORBELOTAG_ZERO_PARALLAX "
                                     "is disabled in the attribute manager; Eyes (ORBELOTAG_CONVERGENCE) set to 1 "
                                     "Converged enables it"});
  // None of the refused runs may have written the output scene.
  EXPECT_FALSE(fs::exists(Dir() / "never.json"));
}

}  // namespace
}  // namespace e2e
