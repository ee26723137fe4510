#pragma once

// Declares a getter that returns a copy of a field taken under the owner's
// mutex `m_lock`, and a setter that writes it under the same mutex. Used by
// the process-wide session objects, which workers read while the GUI thread
// writes.
#define SKY_LOCKED_FIELD(Type, name, setter)                                                      \
public:                                                                                           \
    Type name() const                                                                             \
    {                                                                                             \
        QMutexLocker locker(&m_lock);                                                             \
        return m_##name;                                                                          \
    }                                                                                             \
    void setter(const Type &value)                                                                \
    {                                                                                             \
        QMutexLocker locker(&m_lock);                                                             \
        m_##name = value;                                                                         \
    }                                                                                             \
                                                                                                  \
private:                                                                                          \
    Type m_##name
