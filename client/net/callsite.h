#pragma once

// Where a blocking request was asked for. As a defaulted last parameter,
// CallSite::here() is filled in at the caller's line (as a default argument
// is evaluated there), so a request can name who made it.
struct CallSite
{
    const char *file = "";
    int line = 0;
    const char *function = "";

    static constexpr CallSite here(const char *file = __builtin_FILE(), int line = __builtin_LINE(),
                                   const char *function = __builtin_FUNCTION())
    {
        return CallSite{file, line, function};
    }
};
