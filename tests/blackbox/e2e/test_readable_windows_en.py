# ctest-labels: e2e
# The preferences window (every section, at its own size) and the floating window (empty,
# a result that shrank, one that grew over a bright image, the pointer over the card, its
# menu, the pause notice, a larger window) in English, each in the light and the dark
# theme: every visible text must stand out from what is painted behind it, and none may
# be cut off, run outside the window or lie on another. A result that grew shows in its
# own colour; "Violet" chosen in the preferences window changes the main window's accent.
# The screenshots stay in build/readability/.
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readability_check import other_windows_case  # noqa: E402

OtherWindowsReadable = other_windows_case("en")

if __name__ == "__main__":
    unittest.main()
