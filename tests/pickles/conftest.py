import os
import sys

# pickle_cases.py, shared with make_fixtures.py, lives beside the test.
sys.path.insert(0, os.path.dirname(__file__))
