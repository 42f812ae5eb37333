/*
 * Defines the defaulted destructors of the viewer interfaces out of line.
 */
#include "navindex/KUVViewer.h"

KUV3DViewpoint::~KUV3DViewpoint() = default;
KUVSupport::~KUVSupport() = default;
KUVViewer::~KUVViewer() = default;
KUV3DViewer::~KUV3DViewer() = default;
