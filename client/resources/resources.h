#pragma once

// Registers the resource bundle (":/Resource/...") of this static library.
// Programs and tests that read skin style sheets or pictures call it once at
// start-up; calling it again does nothing.
void initResources();
