"""Every test of the module, and every interpreter the tests start, plans its transforms without
measuring and leaves FFTW's wisdom alone: the figures do not depend on the plans."""
import os

os.environ["ZV_FFTW_PLANNER"] = "estimate"
os.environ["ZV_FFTW_WISDOM"] = "off"
