# Runs the testthat suite during R CMD check.
library(testthat)
library(tabweave)

test_check("tabweave")
