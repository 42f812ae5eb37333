#pragma once
// A 3D viewer as the navigator shows it: its main camera (viewpoint) and its drawing support.
// Hosts set the values; the library only reads them.
//
// Thread safety: plain data without locks: set on one thread at a time with no reader meanwhile;
// reads may overlap on any threads.
#include "navindex/KUVMath.h"
#include "navindex/KUVPlatformExport.h"

// The camera of a 3D view.
class KUV_PLATFORM_API KUV3DViewpoint {
public:
  KUV3DViewpoint() = default;
  KUV3DViewpoint(const KUV3DViewpoint&) = default;
  KUV3DViewpoint& operator=(const KUV3DViewpoint&) = default;
  virtual ~KUV3DViewpoint();

  // Where the eye is, where it looks and which way is up, in model coordinates.
  virtual KUVMathPointf GetOriginPoint() const { return origin_; }
  virtual KUVMathDirectionf GetSightDirection() const { return sight_; }
  virtual KUVMathDirectionf GetUpDirection() const { return up_; }
  // Distance from the eye to the point it focuses on.
  virtual float GetFocusDistance() const { return focus_; }
  // Opening angle of the view, in radians.
  virtual float GetViewAngle() const { return angle_; }
  virtual float GetNearPlane() const { return near_; }
  virtual float GetFarPlane() const { return far_; }

  void SetCamera(const KUVMathPointf& origin, const KUVMathDirectionf& sight,
                 const KUVMathDirectionf& up) noexcept {
    origin_ = origin;
    sight_ = sight;
    up_ = up;
  }
  void SetFocusDistance(float distance) noexcept { focus_ = distance; }
  void SetViewAngle(float angle) noexcept { angle_ = angle; }
  void SetPlanes(float nearPlane, float farPlane) noexcept {
    near_ = nearPlane;
    far_ = farPlane;
  }

private:
  KUVMathPointf origin_;
  KUVMathDirectionf sight_{0.0F, 0.0F, -1.0F};
  KUVMathDirectionf up_{0.0F, 1.0F, 0.0F};
  float focus_ = 0.0F;
  float angle_ = 0.0F;
  float near_ = 0.0F;
  float far_ = 0.0F;
};

// The surface a viewer draws on.
class KUV_PLATFORM_API KUVSupport {
public:
  KUVSupport() = default;
  KUVSupport(const KUVSupport&) = default;
  KUVSupport& operator=(const KUVSupport&) = default;
  virtual ~KUVSupport();

  // Size in pixels.
  virtual void GetWidthAndHeight(float& width, float& height) const {
    width = width_;
    height = height_;
  }
  // Millimetres in one pixel.
  virtual float GetMMInSupportUnit() const { return mmPerUnit_; }
  virtual float GetRatioWH() const { return height_ != 0.0F ? width_ / height_ : 0.0F; }

  void SetSize(float width, float height) noexcept {
    width_ = width;
    height_ = height;
  }
  void SetMMInSupportUnit(float mm) noexcept { mmPerUnit_ = mm; }

private:
  float width_ = 0.0F;
  float height_ = 0.0F;
  float mmPerUnit_ = 0.0F;
};

class KUV_PLATFORM_API KUVViewer {
public:
  KUVViewer() = default;
  KUVViewer(const KUVViewer&) = delete;
  KUVViewer& operator=(const KUVViewer&) = delete;
  virtual ~KUVViewer();

  virtual KUV3DViewpoint& GetMain3DViewpoint() const { return viewpoint_; }
  virtual const KUVSupport& GetSupport() const { return support_; }
  KUVSupport& Support() noexcept { return support_; }

private:
  mutable KUV3DViewpoint viewpoint_;
  KUVSupport support_;
};

class KUV_PLATFORM_API KUV3DViewer : public KUVViewer {
public:
  KUV3DViewer() = default;
  ~KUV3DViewer() override;
};
