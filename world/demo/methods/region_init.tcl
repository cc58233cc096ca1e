# Region (class 20), message 52: the region is entered.
global regionName
set regionName [@obj $noid name]
