# ctest-labels: e2e
# ctest-timeout: 1200
# The main window in Chinese at its minimum size, 820 × 540: every view, dialog and menu a
# user reaches (the queue with results, the settings panel with a custom preset, the tools
# with their queues, the library, the studio layout, the cover maker, a plugin's page) and
# a crop window, each in the light and the dark theme and some in a second palette. Every
# visible text must stand out from what is painted behind it, and none may be cut off,
# run outside the window or lie on another. The screenshots stay in build/readability/.
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readability_check import main_window_case  # noqa: E402

MainWindowReadable = main_window_case("zh", "820x540")

if __name__ == "__main__":
    unittest.main()
