// The video post: a custom lens and stereo-pass provider that turns the tagged camera into
// an immersive camera and composes its passes into the final frame.
#pragma once

#include <atomic>
#include <vector>

#include "ImageArea.h"
#include "c4d.h"
#include "utilities.h"

// One whole pixel column or row of a pass: its uv and the cosine and sine of its angle
// (the longitude of a column, the polar angle of a row).
struct PixelAxisTerms {
  Float uv = 0.0;
  Float cosine = 0.0;
  Float sine = 0.0;
};

class OrbeloVP : public VideoPostData {
 public:
  static NodeData* Alloc();
  ~OrbeloVP() override;

  Bool Init(GeListNode* node) override;
  void Free(GeListNode* node) override;
  Bool Message(GeListNode* node, Int32 type, void* data) override;
  // Attribute manager (OrbeloVPDescription.cpp).
  Bool GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags) override;
  Bool GetDEnabling(GeListNode* node, const DescID& id, const GeData& t, DESCFLAGS_ENABLE flags,
                    const BaseContainer* itemdesc) override;
  Bool GetDParameter(GeListNode* node, const DescID& id, GeData& t, DESCFLAGS_GET& flags) override;
  Bool SetDParameter(GeListNode* node, const DescID& id, const GeData& t, DESCFLAGS_SET& flags) override;

  void AllocateBuffers(BaseVideoPost* node, Render* render, BaseDocument* doc) override;
  VIDEOPOSTINFO GetRenderInfo(BaseVideoPost* node) override;
  RENDERRESULT Execute(BaseVideoPost* node, VideoPostStruct* vps) override;
  void ExecuteLine(BaseVideoPost* node, PixelPost* pp) override;
  void ExecutePixel(BaseVideoPost* node, PixelPost* pp, Int32 x, Int32 subx, Int32 suby) override;
  void CreateRay(Ray* dst, Float x, Float y) override;
  Int32 StereoGetCameraCountEditor(BaseVideoPost* node, BaseDocument* doc, BaseDraw* bd) override;
  Int32 StereoGetCameraCountRenderer(BaseVideoPost* node, BaseDocument* doc, RenderData* rd) override;
  Bool StereoGetCameraInfo(BaseVideoPost* node, BaseDocument* doc, BaseDraw* bd, RenderData* rd, Int32 index,
                           StereoCameraInfo& info) override;
  Bool StereoMergeImages(BaseVideoPost* node, BaseBitmap* dest, const BaseBitmap* const* source,
                         Int32 sourceCount) override;
  Bool RenderEngineCheck(BaseVideoPost* node, Int32 id) override;

  // The render camera, its tag and the tag's container as one search finds them, with the
  // document's render view it looked in.
  struct CameraSearch {
    BaseDraw* view = nullptr;
    BaseObject* camera = nullptr;
    BaseTag* tag = nullptr;
    BaseContainer* tagData = nullptr;
    Bool foundInScene = false;
  };
  // Finds the render camera and its tag and answers the document's render view. The result
  // reaches the members only while no render of this video post runs, so the render threads
  // never see them change; found, when given, receives it in any case.
  BaseDraw* FindCameraAndTag(BaseDocument* doc, CameraSearch* found = nullptr);
  // The same search, leaving the members alone.
  CameraSearch SearchCameraAndTag(BaseDocument* doc) const;
  // Depth-first: the first camera with an enabled tag that is not switched off for rendering.
  static BaseObject* FindTaggedCamera(BaseObject* first);
  // The camera-local direction for a uv of the working area, or the zero vector; the uv is
  // changed in place.
  Vector MapUVToDirection(Vector& uv) const;
  // The uv of the working area that the lens maps a sample position from.
  Vector SampleUV(Float x, Float y) const;
  // CreateRay for a sample position inside the pass's area.
  void CreateAreaRay(Ray* dst, Float x, Float y) const;
  void BuildCubeLayout(Bool preview);
  // Alpha-blends bitmap over the buffer's pixels in area (inclusive corners), stretched to
  // it; with keepResized a bitmap that had to be scaled is replaced by its scaled copy.
  Bool DrawBitmapToVPBuffer(BaseBitmap* bitmap, VPBuffer* buffer, const AreaRect& area, Bool keepResized);

  // Render state shared by the hooks.
  Bool editorRender = false;
  Bool isFish = false;
  Bool overlayActive = false;
  Bool isPanorama = false;
  Bool isCylindrical = false;
  Bool isCubeMap = false;
  Float angularExtent = 0.0;
  Float uMin = 0.0;
  Float uMax = 0.0;
  Float vMin = 0.0;
  Float vMax = 0.0;
  Bool partialPanorama = false;
  Bool verticalCylinder = false;
  Float cylinderHeight = 0.0;
  Bool showFrameNumber = false;
  Bool showTimecode = false;
  Bool showInfo = false;
  Bool showCredits = false;
  Int32 outsideMode = 0;
  Int32 logoMode = 0;
  BaseTime timeOffset;
  String creditsText;
  Float textSize = 0.0;
  Filename documentName;
  Float frameRate = 0.0;
  BaseTime documentMinTime;
  BaseTime documentMaxTime;
  BaseTime shownTime;
  Bool sceneCameraSet = false;
  Float renderWidth = 0.0;
  Float renderHeight = 0.0;
  AreaRect frameArea;
  AreaRect workingArea;
  Vector pixelStep;
  Int32 uvMargin = 0;
  Float discDiameter = 0.0;
  Float discRadius = 0.0;
  Float cornerInset = 0.0;
  AreaRect logoBox;
  Bool active = false;
  BaseObject* camera = nullptr;
  BaseTag* tag = nullptr;
  BaseContainer* tagData = nullptr;
  ImageArea faceAreas[6];
  ImageArea channelAreas[2];
  Int32 faceCount = 0;
  Int32 eyeCount = 0;
  Int32 passCount = 0;
  ImageArea currentFace;
  ImageArea currentEye;
  Int32 passIndex = 0;
  Bool stereo = false;
  Bool anaglyph = false;
  Bool sideBySide = false;
  Bool interlaced = false;
  Bool splitLeftRight = false;
  Bool splitTopBottom = false;
  Bool swapEyes = false;
  Bool domeFish = false;
  Int32 stereoShift = 0;
  Int32 anaglyphMethod = 0;
  Int32 anaglyphScheme = 0;
  Float anaglyphGamma = 0.0;
  Int32 interlacePattern = 0;
  Float eyeSeparation = 0.0;
  Int32 stereoMethod = 0;
  Float zeroParallax = 0.0;
  BaseShader* falloffShader = nullptr;
  AutoAlloc<BaseBitmap> logoBitmap;
  AutoAlloc<BaseBitmap> maskBitmap;
  AutoAlloc<BaseBitmap> faceIcons[7];
  ImageArea layoutCells[36];
  Vector layoutSize;

 private:
  Bool DescriptionMessage(GeListNode* node, Int32 type, void* data);
  void OpenFrameSequence(BaseVideoPost* node, BaseDocument* doc, const BaseContainer& vpData,
                         const BaseContainer& settings);
  void CloseFrameSequence(BaseDocument* doc);
  void OpenPass(const VideoPostStruct& vps);
  // The pass's close in fish projection: mask, logo and texts into the render's buffer.
  RENDERRESULT DrawOverlays(Render* render);
  void LoadLogoAndMask(const BaseContainer& vpData);
  void CropPreview();
  void LayOutEyeChannels(BaseVideoPost* node, BaseDocument* doc, const BaseContainer& vpData);
  void LayOutCubeFaces();
  void PrepareFalloffShader(BaseDocument* doc);
  void ReleaseFalloffShader();
  ImageArea& LayoutCell(Int32 column, Int32 row) { return layoutCells[column * 6 + row]; }
  void PrepareRays();
  void PrepareWholePixels();
  // The uv steps before the projection; false when the uv lies beyond the margin.
  Bool ShiftAndTurnUV(Vector& uv) const;
  void MapPanoramaRange(Vector& uv) const;

  // Set while a render of this video post runs: from an active render start until the end.
  std::atomic<bool> renderRunning{false};

  // What the per-pixel hooks read, worked out on one thread at the frame-sequence and pass
  // starts; the hooks run concurrently and never write it.
  struct PassRays {
    // The pass's pixels as sample positions: a sample belongs to the pixel whose centre is
    // nearest, and pixels outside the area get the zero ray.
    Float left = 0.0;
    Float right = 0.0;
    Float top = 0.0;
    Float bottom = 0.0;
    // uv = (position - origin) * scale + base: the area's first and last pixel map to 0 and 1,
    // a single pixel to its centre.
    Vector uvOrigin;
    Vector uvScale;
    Vector uvBase;
    // Beyond these a uv maps to nothing.
    Vector uvLow;
    Vector uvHigh;
    Bool shiftUV = false;
    Float uvShift = 0.0;
    Bool turnUV = false;
    Bool fishClip = false;
    Bool fishTurn = false;
    // Partial panoramas and cylinders: uMax - uMin, vMax - vMin; a vertical cylinder's range.
    Float uSpan = 0.0;
    Float vSpan = 0.0;
    Float cylinderStart = 0.0;
    Float cylinderSpan = 0.0;
    // The fixed angle of a cylinder's directions (its latitude, or the longitude of a vertical
    // one), and where along its height a ray leaves.
    Float fixedSin = 0.0;
    Float fixedCos = 0.0;
    Float heightStart = 0.0;
    Float heightSpan = 0.0;
    Matrix camera;
    StereoEyeSetup eye;
    Float falloffFov = 0.0;
    Bool blackOutside = false;
    // A panorama whose u follows the column alone and v the row alone keeps the terms of each
    // whole pixel column and row of its area, so that rays at pixel centres skip the
    // trigonometry. Empty otherwise.
    std::vector<PixelAxisTerms> columns;
    std::vector<PixelAxisTerms> rows;
    Int32 firstColumn = 0;
    Int32 firstRow = 0;
  } rays;
};

Bool RegisterOrbelo();
