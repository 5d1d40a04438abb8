// The host renderer's records that video posts see.
#pragma once

#include "c4d_gedata.h"

class BaseDocument;
class BaseShader;

enum class VIDEOPOSTCALL : Int32 { FRAMESEQUENCE = 1, FRAME = 2, SUBFRAME = 3, RENDER = 4, INNER = 5, TILE = 6 };
enum class RENDERRESULT : Int32 { OK = 0, OUTOFMEMORY = 1, ASSETMISSING = 2, SAVINGFAILED = 5, USERBREAK = 6, GICACHEMISSING = 7 };
enum class VIDEOPOSTINFO : Int32 { NONE = 0, EXECUTELINE = 16, EXECUTEPIXEL = 32, CUSTOMLENS = 1024 };
constexpr VIDEOPOSTINFO operator|(VIDEOPOSTINFO a, VIDEOPOSTINFO b) { return VIDEOPOSTINFO(Int32(a) | Int32(b)); }
constexpr bool operator&(VIDEOPOSTINFO a, VIDEOPOSTINFO b) { return (Int32(a) & Int32(b)) != 0; }
enum class VPGETINFO : Int32 { XRESOLUTION = 0, YRESOLUTION = 1, BITDEPTH = 2, CPP = 3 };
enum class CHECKISRUNNING : Int32 { ANIMATIONRUNNING = 0, VIEWDRAWING = 1, EDITORRENDERING = 2, EXTERNALRENDERING = 3 };

// Id of the RGBA buffer for Render::GetBuffer.
constexpr Int32 VPBUFFER_RGBA = 1;

// A render buffer: rows of float RGBA pixels.
class VPBuffer {
 public:
  virtual ~VPBuffer() = default;
  virtual Int32 GetInfo(VPGETINFO type) const = 0;
  // Copies cnt pixels of line y from column x into data (bitdepth 32: floats).
  virtual Bool GetLine(Int32 x, Int32 y, Int32 cnt, void* data, Int32 bitdepth, Bool dithering) const = 0;
  virtual Bool SetLine(Int32 x, Int32 y, Int32 cnt, const void* data, Int32 bitdepth, Bool dithering) = 0;
  Int32 GetBw() const { return GetInfo(VPGETINFO::XRESOLUTION); }
  Int32 GetBh() const { return GetInfo(VPGETINFO::YRESOLUTION); }
  Int32 GetCpp() const { return GetInfo(VPGETINFO::CPP); }
};

// The running render.
class Render {
 public:
  virtual ~Render() = default;
  // A copy of the running render's settings; changes reach the render through SetRenderData.
  virtual BaseContainer GetRenderData() const = 0;
  virtual void SetRenderData(const BaseContainer& bc) = 0;
  // The current pass's buffer (id VPBUFFER_RGBA, subid -1), or null.
  virtual VPBuffer* GetBuffer(Int32 id, Int32 subid) = 0;
};

struct VideoPostStruct {
  VIDEOPOSTCALL vp = VIDEOPOSTCALL::FRAMESEQUENCE;
  Bool open = true;
  BaseDocument* doc = nullptr;
  BaseTime time;
  Render* render = nullptr;
};

// Data of MSG_MULTI_RENDERNOTIFICATION.
struct RenderNotificationData {
  Render* render = nullptr;
  BaseDocument* doc = nullptr;
  Bool start = false;
  Bool external = false;
};

// A ray of a custom lens: origin and direction in world space.
struct Ray {
  Vector p;
  Vector v;
};

// One finished pixel handed to ExecutePixel.
struct PixelPost {
  Int32 line = 0;
  Float32* col = nullptr;
  Int32 cpp = 4;
};

// Where one stereo camera pass stands.
struct StereoCameraInfo {
  Matrix m;
  Float offX = 0.0;
  Float offY = 0.0;
  String strName;
};

// Where a shader is sampled.
struct ChannelData {
  Vector p;
  Vector n;
  Vector d;
  Float t = 0.0;
  Int32 texflag = 0;
  void* vd = nullptr;
  Float off = 0.0;
  Float scale = 0.0;
};

// Preparation of a shader for sampling in a document.
struct InitRenderStruct {
  InitRenderStruct() = default;
  explicit InitRenderStruct(BaseDocument* d) : doc(d) {}
  BaseDocument* doc = nullptr;
};

// True while the host runs that kind of work.
Bool CheckIsRunning(CHECKISRUNNING type);
