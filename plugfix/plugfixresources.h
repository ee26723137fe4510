#pragma once

// Registers the repair tool's own resources (its application-wide style
// sheets ":/Resource/skin/<skin>.qss"). Calling it again does nothing.
void initPlugfixResources();
