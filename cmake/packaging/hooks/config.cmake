# Read by cpack before it makes each package: times in packages come from
# SOURCE_DATE_EPOCH (see packaging/source-date-epoch.cmake).
include(${CPACK_ZOR_SOURCE_DIR}/cmake/packaging/source-date-epoch.cmake)
zor_source_date_epoch(${CPACK_ZOR_SOURCE_DIR})
