// Mono cube maps in the multi-face layouts: the six face passes composed by the video post's
// merge. Each face must sit in its cell the right way round, empty cells stay black, and
// where two cells share a cube edge the pixels on either side look the same way.
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "render_harness.h"

namespace e2e {
namespace {

constexpr int kCell = 64;
// A face spans 90 degrees over a cell; the centre pixel is the widest.
constexpr double kPixel = kPi / 2.0 / kCell;

struct Cell {
  int face;
  int column;
  int row;
  int rotation;
};

// Two cells joined along a cube edge: first left of (or above) second.
struct Seam {
  int first;
  int second;
  bool vertical;
};

// A layout as a picture of its cells, one string per row: a face letter (lower case when the
// face is turned by 180 degrees) or '.' for an empty cell. Seams are "A|B" (A left of B) or
// "A/B" (A above B), separated by spaces.
struct LayoutCase {
  const char* name;
  int layout;
  int crossRotation;
  std::vector<std::string> picture;
  std::string seams;
  std::vector<int> slots = {};  // faces of slots 1 to 6; empty keeps the defaults
};

// Layouts 0 and 1 are crosses that the cross rotation shifts along their long arm (5 wraps
// to 1); layouts 2 to 5 fill the cells in reading order from the face slots, by default
// R, L, U, D, F, B.
const LayoutCase kLayouts[] = {
    {"CrossHorizontalRotation0", 0, 0, {"U...", "FRBL", "D..."}, "F|R R|B B|L U/F F/D"},
    {"CrossHorizontalRotation1", 0, 1, {".U..", "LFRB", ".D.."}, "L|F F|R R|B U/F F/D"},
    {"CrossHorizontalRotation2", 0, 2, {"..U.", "BLFR", "..D."}, "B|L L|F F|R U/F F/D"},
    {"CrossHorizontalRotation5", 0, 5, {".U..", "LFRB", ".D.."}, "L|F F|R R|B U/F F/D"},
    {"CrossVerticalRotation0", 1, 0, {"LFR", ".D.", ".b.", ".U."}, "L|F F|R F/D D/B B/U"},
    {"CrossVerticalRotation1", 1, 1, {".U.", "LFR", ".D.", ".b."}, "L|F F|R U/F F/D D/B"},
    {"CrossVerticalRotation2", 1, 2, {".b.", ".U.", "LFR", ".D."}, "L|F F|R B/U U/F F/D"},
    {"CrossVerticalRotation5", 1, 5, {".U.", "LFR", ".D.", ".b."}, "L|F F|R U/F F/D D/B"},
    {"Strip6x1", 2, 1, {"RLUDFB"}, ""},
    {"Grid3x2", 3, 1, {"RLU", "DFB"}, ""},
    {"Strip1x6", 4, 1, {"R", "L", "U", "D", "F", "B"}, ""},
    {"Grid2x3", 5, 1, {"RD", "LF", "UB"}, ""},
    {"Grid3x2OwnSlots", 3, 1, {"FRB", "LUD"}, "", {kFaceF, kFaceR, kFaceB, kFaceL, kFaceU, kFaceD}},
};

int FaceOfLetter(char letter) {
  const std::string letters = "LRDUBF";
  return static_cast<int>(letters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))));
}

std::vector<Cell> Cells(const LayoutCase& c) {
  std::vector<Cell> cells;
  for (size_t row = 0; row < c.picture.size(); ++row) {
    for (size_t column = 0; column < c.picture[row].size(); ++column) {
      const char letter = c.picture[row][column];
      if (letter == '.') continue;
      cells.push_back({FaceOfLetter(letter), static_cast<int>(column), static_cast<int>(row),
                       std::islower(static_cast<unsigned char>(letter)) ? 180 : 0});
    }
  }
  return cells;
}

std::vector<Seam> Seams(const LayoutCase& c) {
  std::vector<Seam> seams;
  std::istringstream words(c.seams);
  for (std::string word; words >> word;)
    seams.push_back({FaceOfLetter(word[0]), FaceOfLetter(word[2]), word[1] == '/'});
  return seams;
}

int Columns(const LayoutCase& c) { return static_cast<int>(c.picture.front().size()); }
int Rows(const LayoutCase& c) { return static_cast<int>(c.picture.size()); }

Scene CubeScene(int layout, int crossRotation, int columns, int rows, const std::vector<int>& slots = {}) {
  Scene scene;
  scene.width = columns * kCell;
  scene.height = rows * kCell;
  scene.tag["ORBELOTAG_PROJECTION"] = IntValue(3);
  scene.videoPost["ORBELOVP_CUBE_LAYOUT"] = IntValue(layout);
  scene.videoPost["ORBELOVP_CROSS_ROTATION"] = IntValue(crossRotation);
  for (size_t k = 0; k < slots.size(); ++k)
    scene.videoPost["ORBELOVP_FACE_SLOT_" + std::to_string(k + 1)] = IntValue(slots[k]);
  return scene;
}

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

Cell CellOf(const std::vector<Cell>& cells, int face) {
  for (const Cell& cell : cells)
    if (cell.face == face) return cell;
  return {face, -9, -9, 0};
}

using CubeVerticalCross = RenderTest;

class CubeLayouts : public RenderTest, public ::testing::WithParamInterface<LayoutCase> {};
using CubeSeams = CubeLayouts;

// The layouts with cells that share a cube edge: the crosses.
std::vector<LayoutCase> Crosses() {
  std::vector<LayoutCase> crosses;
  for (const LayoutCase& c : kLayouts)
    if (!c.seams.empty()) crosses.push_back(c);
  return crosses;
}

TEST_P(CubeLayouts, FacesSitInTheirCells) {
  const LayoutCase& c = GetParam();
  const std::vector<Cell> cells = Cells(c);
  ASSERT_EQ(cells.size(), 6u) << "the picture shows every face once";
  const Image image = Render(CubeScene(c.layout, c.crossRotation, Columns(c), Rows(c), c.slots));
  ASSERT_EQ(image.Width(), Columns(c) * kCell);
  ASSERT_EQ(image.Height(), Rows(c) * kCell);

  for (const Cell& cell : cells) {
    const CubeFace& face = Face(cell.face);
    const Image region = image.Region(cell.column * kCell, cell.row * kCell, kCell, kCell);
    EXPECT_TRUE(LooksAlong(region, kCell / 2, kCell / 2, face.centre, kPixel))
        << "centre of face " << face.name << " in cell (" << cell.column << ", " << cell.row << ")";
    EXPECT_TRUE(FollowsModel(
        region, [&](double u, double v) { return std::optional(CubeDirection(face, u, v, cell.rotation)); }, kPixel, 4))
        << "face " << face.name << " in cell (" << cell.column << ", " << cell.row << ")";
  }

  for (int row = 0; row < Rows(c); ++row) {
    for (int column = 0; column < Columns(c); ++column) {
      if (c.picture[static_cast<size_t>(row)][static_cast<size_t>(column)] != '.') continue;
      int lit = 0;
      for (int y = row * kCell; y < (row + 1) * kCell; ++y)
        for (int x = column * kCell; x < (column + 1) * kCell; ++x) lit += image.IsBlack(x, y) ? 0 : 1;
      EXPECT_EQ(lit, 0) << "pixels lit in the empty cell (" << column << ", " << row << ")";
    }
  }
}

TEST_P(CubeSeams, AreContinuous) {
  const LayoutCase& c = GetParam();
  const std::vector<Cell> cells = Cells(c);
  const Image image = Render(CubeScene(c.layout, c.crossRotation, Columns(c), Rows(c)));
  ASSERT_EQ(image.Width(), Columns(c) * kCell);
  ASSERT_EQ(image.Height(), Rows(c) * kCell);
  for (const Seam& seam : Seams(c)) {
    const Cell a = CellOf(cells, seam.first);
    const Cell b = CellOf(cells, seam.second);
    const std::string name = std::string(Face(seam.first).name) + (seam.vertical ? "/" : "|") + Face(seam.second).name;
    ASSERT_EQ(b.column, a.column + (seam.vertical ? 0 : 1)) << name << ": the picture's cells are not neighbours";
    ASSERT_EQ(b.row, a.row + (seam.vertical ? 1 : 0)) << name << ": the picture's cells are not neighbours";
    for (int i = 0; i < kCell; ++i) {
      const int ax = seam.vertical ? a.column * kCell + i : b.column * kCell - 1;
      const int ay = seam.vertical ? b.row * kCell - 1 : a.row * kCell + i;
      const int bx = seam.vertical ? ax : ax + 1;
      const int by = seam.vertical ? ay + 1 : ay;
      const double angle = AngleBetween(image.Direction(ax, ay), image.Direction(bx, by));
      EXPECT_LE(angle, kPixel) << name << " seam at (" << ax << ", " << ay << ") and (" << bx << ", " << by
                               << "): " << image.Direction(ax, ay) << " against " << image.Direction(bx, by);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CubeLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Crosses, CubeSeams, ::testing::ValuesIn(Crosses()),
                         [](const auto& info) { return std::string(info.param.name); });

// The vertical cross hangs the back face below the down face, turned by 180 degrees so it
// continues the column: its top-left pixel looks to the lower left behind, where an unturned
// back face would show the upper right behind.
TEST_F(CubeVerticalCross, BackFaceIsTurned) {
  const Image image = Render(CubeScene(1, 1, 3, 4));
  ASSERT_EQ(image.Height(), 4 * kCell);
  const int x = kCell, y = 3 * kCell;  // top-left pixel of the back face's cell (1, 3)
  const Vec turned{-1, -1, -1};
  const Vec unturned{1, 1, -1};
  EXPECT_TRUE(LooksAlong(image, x, y, turned, kPixel));
  EXPECT_GT(AngleBetween(image.Direction(x, y), unturned), kPi / 4.0) << image.Direction(x, y);
}

}  // namespace
}  // namespace e2e
