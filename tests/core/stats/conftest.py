import os
import sys

# The probe extension is built beside this file (a test-only module, never shipped).
sys.path.insert(0, os.path.dirname(__file__))
