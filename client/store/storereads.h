#pragma once

#include <QtGlobal>

// How many reading statements the task store (CTaskDB) ran so far in this
// process, on any thread: for tests that prove a path reads nothing from
// the store.
namespace StoreReads {
quint64 countForTests();
}
