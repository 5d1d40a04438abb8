// The camera tag's viewport gizmo: the wire lines and surface quads of a sphere band or a
// cylinder section, built in the gizmo's own frame and kept until their inputs change.
#pragma once

#include <memory>
#include <vector>

#include "c4d.h"

// Sampling steps of the gizmo walks: ten and forty-five degrees, by the single-precision
// degree factor.
extern const Float GIZMO_STEP_FINE;
extern const Float GIZMO_STEP_COARSE;

class GizmoLines {
 public:
  void Clear();
  // Appends each pair of neighbouring points that differ as one line.
  void AddSegments(const std::vector<Vector>& points);
  // Appends one quad; its normals are the corners from the origin, flattened to the x-y
  // plane first when flat is set.
  void AddQuad(const Vector& a, const Vector& b, const Vector& c, const Vector& d, const Vector& color, Bool flat);
  // The sample after x on a walk from lo to hi by step.
  static Float GridStep(Float x, Float lo, Float hi, Float step);
  // The samples of an inclusive walk from lo to hi.
  static std::vector<Float> Walk(Float lo, Float hi, Float step);

  void BuildCylinder(Float radius, Float angle, Float height, const Vector& color);
  void BuildSphereBand(Float radius, Float range, Float latitudeLow, Float latitudeHigh, const Vector& color);

  void DrawLines(BaseDraw* bd) const;
  void DrawPolygons(BaseDraw* bd) const;

  const std::vector<Vector>& LinePairs() const { return Held().linePairs; }
  const std::vector<Vector>& QuadPoints() const { return Held().quadPoints; }
  const std::vector<Vector>& QuadColors() const { return Held().quadColors; }
  const std::vector<Vector>& QuadNormals() const { return Held().quadNormals; }

  // The geometry itself, which gizmos built from equal inputs share: a scene of many tags
  // with the same projection holds it once.
  struct Lists {
    std::vector<Vector> linePairs;
    std::vector<Vector> quadPoints;
    std::vector<Vector> quadColors;
    std::vector<Vector> quadNormals;
  };
  // Which builder made the cached geometry: equal numbers of the other shape still rebuild.
  enum class Shape : Int32 { None = 0, Cylinder = 1, SphereBand = 2 };

 private:
  const Lists& Held() const;
  // The lists to append to, this gizmo's own: shared ones are copied first.
  Lists& Own();
  // Takes the geometry of these inputs from a gizmo that has it, else builds it with build.
  template <class Build>
  void Adopt(Shape shape, const Vector& color, Build build);
  void MakeCylinder(Float radius, Float angle, Float height, const Vector& color);
  void MakeSphereBand(Float radius, Float range, Float latitudeLow, Float latitudeHigh, const Vector& color);

  Float radius = 0.0;
  Float angle = 0.0;
  Float latitudeLow = 0.0;
  Float latitudeHigh = 0.0;
  Float height = 0.0;
  Bool built = false;
  Shape shape = Shape::None;
  std::shared_ptr<Lists> lists;
  Bool published = false;  // lists other gizmos may take: never written again
};
