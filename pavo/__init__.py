"""Estimator composition: operators made from implementation classes and JSON schemas.

The modules are `pavo.operators` (make_operator, TrainableIndividualOp, BasePipeline,
make_pipeline) and `pavo.docstrings` (set_docstrings).
"""
