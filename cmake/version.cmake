# The one version of Zorble Onefile: the projects, the packer's --version and the CMake
# package take it from here.
set(ZORBLE_ONEFILE_VERSION 0.1.0)
