// The host library's own interface: what the host program and the host tests use beyond
// the SDK. Plug-in code never includes this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "c4d.h"

namespace host {

// ---- Node types and parameters of the host's own scene objects -----------------------
constexpr Int32 Osky = 1100010;
constexpr Int32 Osphere = 1100011;
constexpr Int32 Ocube = 1100012;
constexpr Int32 Oplane = 1100013;
constexpr Int32 Onull = 1100014;
constexpr Int32 Xcolor = 1100001;
constexpr Int32 Xgradient = 1100002;
constexpr Int32 Xbitmap = 1100003;
constexpr Int32 Xfail = 1100004;  // a shader whose preparation always fails
constexpr Int32 Tbasedocument = 1100020;
constexpr Int32 Rbase = 1100021;
constexpr Int32 Dbasedraw = 1100022;

constexpr Int32 HOST_RENDER_SAMPLES = 5100;  // Int32 render setting: samples per pixel, 1 when unset
constexpr Int32 kMaxSamples = 256;

constexpr Int32 SKY_IMAGE = 1000;          // Filename; empty: the procedural direction-coded sky
constexpr Int32 PRIM_SPHERE_RADIUS = 1100; // Float, default 100
constexpr Int32 PRIM_CUBE_SIZE = 1101;     // Vector, default (200, 200, 200)
constexpr Int32 OBJ_COLOR = 1110;          // Vector, default (0.8, 0.8, 0.8)
constexpr Int32 OBJ_CHECKER = 1111;        // Bool: checker of OBJ_COLOR and OBJ_CHECKER_COLOR
constexpr Int32 OBJ_CHECKER_COLOR = 1112;  // Vector, default (0.2, 0.2, 0.2)
constexpr Int32 OBJ_CHECKER_SIZE = 1113;   // Float, default 50
constexpr Int32 SHADER_COLOR = 1200;       // Vector (Xcolor)
constexpr Int32 GRADIENT_TOP = 1201;       // Vector (Xgradient: v = 0)
constexpr Int32 GRADIENT_BOTTOM = 1202;    // Vector (Xgradient: v = 1)
constexpr Int32 SHADER_FILE = 1203;        // Filename (Xbitmap)

// ---- Console -------------------------------------------------------------------------
// Every GePrint line, kept for tests; echoed to the console stream unless echo is off.
const std::vector<std::string>& ConsoleLines();
void ClearConsole();
void SetConsoleEcho(bool echo);
bool ConsoleEcho();
// Where echoed lines (console lines and the user-interface requests) go: stdout, or stderr
// while stdout carries a file's data.
void SetConsoleStream(std::FILE* stream);
std::FILE* ConsoleStream();

// ---- Documents -----------------------------------------------------------------------
struct DocumentDeleter {
  void operator()(BaseDocument* doc) const { BaseDocument::Free(doc); }
};
using DocumentPtr = std::unique_ptr<BaseDocument, DocumentDeleter>;
// A new document with one render settings entry (640 x 480, 30 fps, alpha on, stereo off),
// made active, and a render view.
DocumentPtr NewDocument();
using ::SetActiveDocument;
// The documents handed over with InsertBaseDocument, oldest first.
std::vector<BaseDocument*> InsertedDocuments();
// Frees the inserted documents (the active one among them stops being active).
void CloseInsertedDocuments();
// Scene evaluation: calls TagData::Execute of every plug-in tag, objects in pre-order and
// each object's tags in order.
void EvaluateDocument(BaseDocument* doc);

// ---- Plug-in registry ----------------------------------------------------------------
enum class PluginKind { VideoPost, Tag, Command, CustomGui };
const char* KindName(PluginKind kind);
struct Registration {
  Int32 id = 0;
  PluginKind kind = PluginKind::Command;
  std::string name;
  Int32 info = 0;
  std::string description;
  Int32 iconWidth = 0;  // 0 x 0: no icon
  Int32 iconHeight = 0;
  DataAllocator* alloc = nullptr;
  std::shared_ptr<CommandData> command;
  std::shared_ptr<CustomGuiData> customGui;
  std::shared_ptr<CUSTOMGUIPLUGIN> customGuiRecord;
};
const std::vector<Registration>& Registrations();
const Registration* FindRegistration(Int32 id);
// Every later registration of that id is refused (answers false).
void RefuseRegistration(Int32 id);
// Drops every registration, refusal and installed library.
void ClearRegistry();

// ---- Menu commands -------------------------------------------------------------------
// One entry of a command's submenu as the menu shows it: a label ending in "&i" and a
// plug-in id shows that plug-in's icon beside the text.
struct SubmenuEntry {
  Int32 id = 0;
  std::string label;  // without the icon marker
  Int32 icon = 0;     // plug-in id of the icon, 0 for none
};
struct MenuCommand {
  Int32 id = 0;
  std::string name;
  bool hasSubmenu = false;
  std::string submenuTitle;
  std::vector<SubmenuEntry> submenu;
};
// The plug-ins menu: every registered command in registration order, with the submenus the
// commands fill for doc.
std::vector<MenuCommand> PluginsMenu(BaseDocument* doc);
// Splits a submenu label into its text and the icon's plug-in id.
SubmenuEntry ParseSubmenuLabel(Int32 id, const std::string& label);
// Chooses a command for doc: Execute, or with subId the submenu item, after the command has
// filled its submenu as the menu does before a choice. False when the command is unknown or
// answers false.
bool RunCommand(Int32 id, BaseDocument* doc, std::optional<Int32> subId);

// ---- Running state and events --------------------------------------------------------
void SetRunning(CHECKISRUNNING what, bool running);
// The frame size of the render under way (0 x 0 when none), which images loaded during the
// render are judged against.
void SetRunningFrame(Int32 width, Int32 height);
std::pair<Int32, Int32> RunningFrame();
// Number of EventAdd calls so far.
Int32 EventAddCount();

// ---- Viewport drawing ----------------------------------------------------------------
enum class DrawCallKind {
  GetDrawPass,
  HasCameraLink,
  GetDrawParam,
  SetDrawParam,
  SetPen,
  SetMatrix,
  SetTransparency,
  SetDepth,
  DrawLine,
  DrawPoly,
  DrawBox,
  DrawSphere,
};
// What the drawing calls that follow a call draw with.
struct DrawState {
  Matrix matrix;
  Vector pen{1.0, 1.0, 1.0};
  Float lineWidth = 1.0;
  Int32 transparency = 0;
  bool depth = true;
};
// One call a plug-in made on a view, with its arguments and the state it left.
struct DrawCall {
  DrawCallKind kind = DrawCallKind::GetDrawPass;
  Int32 id = 0;                  // draw parameter
  GeData value;                  // draw parameter value, set or answered
  Int32 flags = 0;               // pen, line and polygon flags; transparency; depth; pass
  bool wire = false;             // box, sphere
  Float size = 0.0;              // box
  const BaseObject* object = nullptr;  // the object of SetMatrix_Matrix, while its document lives
  std::string objectName;              // and its name, kept with the call
  Matrix matrix;                 // SetMatrix_Matrix, DrawBox
  std::vector<Vector> points;    // line ends, polygon corners, sphere centre and radii
  std::vector<Vector> colors;    // polygon corners; one for pen, box and sphere
  std::vector<Vector> normals;   // polygon corners
  DrawState state;
};
// One line per call, for `draw --calls`.
std::string FormatDrawCall(const DrawCall& call);

// The calls of one drawing, kept compactly: a state once for the calls that share it, each
// distinct point, colour or normal once in a pool that the calls refer to by index (equal
// colours or normals of a call as one), so that a drawing of many tags with the same gizmo
// stores its geometry once and costs no allocation per call. Each call reads back whole.
class DrawRecording {
 public:
  class Iterator {
   public:
    Iterator(const DrawRecording* recording, size_t at) : recording_(recording), at_(at) {}
    DrawCall operator*() const { return (*recording_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& o) const { return at_ == o.at_; }

   private:
    const DrawRecording* recording_;
    size_t at_;
  };

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  DrawCall operator[](size_t i) const;
  DrawCall back() const { return (*this)[size() - 1]; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }
  // count vectors from data, or with repeated the one at data for all count.
  struct Vectors {
    const Vector* data = nullptr;
    size_t count = 0;
    bool repeated = false;
  };
  // Records a call: the scalar arguments of head (its vectors are not read), the vectors given
  // apart, and the state it left. Throws std::length_error past 2^32 distinct vectors,
  // states or arguments.
  void Add(const DrawCall& head, Vectors points, Vectors colors, Vectors normals, const DrawState& state);

 private:
  struct Record {
    DrawCallKind kind = DrawCallKind::GetDrawPass;
    bool wire = false;
    bool uniformColors = false;
    bool uniformNormals = false;
    Int32 flags = 0;
    Int32 id = 0;
    std::uint32_t pointCount = 0;
    std::uint32_t colorCount = 0;
    std::uint32_t normalCount = 0;
    std::uint32_t state = 0;
    std::uint32_t extra = 0;  // the value, matrix or object of the call, by kind
    size_t first = 0;         // its first reference
  };
  struct Placed {
    const BaseObject* object = nullptr;
    std::string name;
    Matrix matrix;
  };
  struct Box {
    Matrix matrix;
    Float size = 0.0;
  };
  // The pool's index of v, added when the pool does not have it yet.
  std::uint32_t Pooled(const Vector& v);
  void Refer(const Vector* data, size_t count);

  // In blocks: growing never copies what is recorded, nor holds it twice.
  std::deque<Record> records_;
  std::deque<std::uint32_t> references_;
  std::deque<Vector> pool_;
  // Open addressing over the pool: slot values are indices + 1, 0 is free.
  std::vector<std::uint32_t> slots_;
  std::vector<DrawState> states_;
  std::vector<GeData> values_;
  std::vector<Box> boxes_;
  std::vector<Placed> placed_;
};

// ---- Math ----------------------------------------------------------------------------
// Heading, pitch and bank of a rotation matrix: the inverse of HPBToMatrix for orthonormal axes.
Vector MatrixToHPB(const Matrix& m);
// World to the matrix's own space; false for a matrix that flattens space.
bool InvertMatrix(const Matrix& m, Matrix& out);

// ---- Plug-in modules -----------------------------------------------------------------
// One loaded plug-in folder. Destroying it ends the plug-in and unloads it; every document
// holding the plug-in's nodes must be freed before.
class PluginModule {
 public:
  // Loads folder/<name>.so (the folder's last component is the name) and runs the module's
  // initialisation with apiVersion; null with error set when the file is missing or the
  // module refuses the host.
  static std::unique_ptr<PluginModule> Load(const std::string& folder, Int32 apiVersion, std::string& error);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // Sends C4DPL_INIT_SYS and C4DMSG_PRIORITY, then starts the plug-in; false when any fails.
  bool Start();
  // A plug-in message: 1 or -1 as the module answers.
  Int32 Message(Int32 id, void* data);
  Int32 Priority() const { return priority_; }
  const C4DModuleDeclaration* Declaration() const;
  const std::string& Folder() const { return folder_; }

 private:
  PluginModule() = default;
  void* handle_ = nullptr;
  C4DMainFunction* main_ = nullptr;
  std::string folder_;
  Int32 priority_ = 0;
  bool started_ = false;
};
// Folder of the current build's orbelo2023 plug-in, set at build time.
std::string DefaultPluginFolder();

// ---- Description symbols -------------------------------------------------------------
// Symbols of the loaded plug-in's description resources (res/description/*.json) and of
// the host's own parameters, for scene files and the command line.
// Loads the descriptions themselves too (for Description::LoadDescription).
void LoadDescriptionSymbols(const std::string& pluginFolder);
std::optional<Int32> LookupSymbol(const std::string& symbol);

// ---- Scene files ---------------------------------------------------------------------
// Reads a JSON scene; null with one error line naming the file and the place on failure.
DocumentPtr LoadScene(const std::string& path, std::string& error);
bool SaveScene(BaseDocument* doc, const std::string& path, std::string& error);

// ---- Rendering -----------------------------------------------------------------------
// One rendered frame: float RGBA, row-major from the top.
struct FrameImage {
  Int32 frame = 0;
  Int32 width = 0;
  Int32 height = 0;
  FloatPixels rgba;
  // Every pixel is opaque (the render settings' alpha is off). The alpha samples are then 1,
  // except in a frame handed to RenderOptions::deliver, whose alpha samples are left unset.
  bool opaque = false;
};
struct RenderOptions {
  std::optional<Int32> firstFrame;  // default: the document's minimum time
  std::optional<Int32> lastFrame;   // default: the first frame
  std::optional<Int32> width;       // default: the render settings
  std::optional<Int32> height;
  bool editor = false;              // an editor render (not external)
  Int32 viewQuery = 0;              // the active view's render-region mode
  Int32 threads = 0;                // 0: all cores
  std::optional<Int32> samples;     // rays per pixel; default: the render settings, else 1
  bool progress = false;            // progress lines on stderr
  // When set, every finished frame is handed here at once instead of being kept in the
  // result; answering false (with error set) stops the render. It runs inside the render's
  // threads, so ParallelFor in it shares them.
  std::function<bool(FrameImage& frame, std::string& error)> deliver;
};
struct RenderResult {
  std::vector<FrameImage> frames;
  Int32 passCount = 1;
};
// Renders the document's active render settings through its video posts; false with an
// error line when the render cannot run.
bool RenderDocument(BaseDocument* doc, const RenderOptions& options, RenderResult& result, std::string& error);

// ---- Views ---------------------------------------------------------------------------
// Starts a new drawing of bd: the calls recorded so far are dropped, the state is the
// view's initial one (identity matrix, white pen, line width 1, opaque, depth on).
void BeginDrawing(BaseDraw* bd, DRAWPASS pass);
// The calls recorded since, each whole; for tests of small drawings.
const std::vector<DrawCall>& DrawCalls(const BaseDraw* bd);
// Hands the recorded calls over; the view then has none.
DrawRecording TakeDrawRecording(BaseDraw* bd);
const DrawState& CurrentDrawState(const BaseDraw* bd);

// The largest side cairo makes an image surface of, so the largest view side.
constexpr Int32 kMaxViewSide = 32767;
struct ViewOptions {
  Int32 width = 640;
  Int32 height = 480;
  // The editor camera's place and aim; by default it looks at the render camera from
  // behind, above and to its left.
  std::optional<Vector> eye;
  std::optional<Vector> target;
  bool sceneCamera = false;  // look through the view's linked scene camera instead
};
struct ViewImage {
  Int32 width = 0;
  Int32 height = 0;
  FloatPixels rgba;
  DrawRecording calls;
};
// Evaluates the document, lets every plug-in tag draw in the object pass of the document's
// view and rasterises the scene with the recorded calls over it; false with an error line
// when the scene cannot be shown.
bool DrawView(BaseDocument* doc, const ViewOptions& options, ViewImage& image, std::string& error);

}  // namespace host

// The drawing state a view keeps and the calls it recorded since the last BeginDrawing.
struct DrawRecorder {
  static DrawRecorder& Of(const BaseDraw* bd);
  DRAWPASS pass = DRAWPASS::OBJECT;
  BaseContainer params;
  host::DrawState state;
  host::DrawRecording calls;
  std::vector<host::DrawCall> expanded;  // the calls whole, made when a test asks
};
