"""Writes the objects of this folder.  Run it in a checkout of the earlier release (commit
60ff24e, built in place), never in today's tree:

    PYTHONPATH=<that checkout> python tests/pickles/previous_release/make_previous_release.py <this folder>

Each object is fitted on statsmodels' US macroeconomic data (quarterly, 1959-2009) and
pickled at protocol 4; the tests refit today's objects on the same rows.  The versions of
numpy, scipy and scikit-learn it ran under are written to versions.json: the tests compare
the stored models with ones fitted now only under the same scikit-learn."""
import pickle
import sys

import numpy as np
from statsmodels.datasets import macrodata


def macro_rows():
    data = macrodata.load_pandas().data
    return data[["realcons", "realinv", "unemp"]].to_numpy(dtype=float)


def relationship_pipelines(folder):
    from velmora.deps.zarn.time_series.utils.relationshipad_pipeline_collection import (
        get_relationshipad_anomaly_estimator)

    rows = macro_rows()
    for name in ("GMM_L1", "GMM_L0"):
        # built, given its columns and fitted as the anomaly runner does
        pipeline = get_relationshipad_anomaly_estimator(
            feature_columns=["realcons", "realinv", "unemp"], anomaly_estimator=name, lookback_win=1,
            target_columns=[0, 1, 2], scoring_method="iid", observation_window=10, scoring_threshold=10)
        pipeline.steps[0][1].feature_columns = [0, 1, 2]
        pipeline.feature_columns = [0, 1, 2]
        pipeline.fit(rows[:120])
        with open(f"{folder}/relationship_{name.lower()}.pkl", "wb") as f:
            pickle.dump(pipeline, f, protocol=4)


IMPUTERS = ["linear", "cubic", "akima", "barycentric", "polynomial", "quadratic", "spline", "flatten_iterative",
            "flatten_knn", "pca", "kernel_pca", "incremental_pca", "truncated_svd", "predictive"]


def imputers(folder):
    import pandas as pd

    import velmora.transforms.imputers as made

    data = macrodata.load_pandas().data
    frame = pd.DataFrame({"infl": data["infl"].to_numpy()[:48], "unemp": data["unemp"].to_numpy()[:48]})
    frame.loc[[6, 30], "unemp"] = np.nan
    fitted = {name: getattr(made, name)().fit(frame) for name in IMPUTERS}
    with open(f"{folder}/imputers.pkl", "wb") as f:
        pickle.dump(fitted, f, protocol=4)


def workflows_with_a_replaced_step(folder):
    """The three chain and ensemble workflows with a step replaced by a block after they were
    built, fitted.  That release's workflow set_params handed the keys to the wrapped pipeline
    as they came, blocks and all: the wrapped pipeline's own set_params does the same in any
    release, so this function writes the same objects in a later checkout too."""
    from velmora.deps.marlo_ts.blocks.anomaly_detection.zarn_mean_shift_stat import HotellingT2
    from velmora.deps.marlo_ts.blocks.transformers import Flatten, TSMinMaxScaler, TSStandardScaler
    from velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_link_watch import RelationshipAD
    from velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_neural_watch import DeepAD
    from velmora.deps.marlo_ts.workflows.anomaly_detection.zarn_rebuild_watch import ReconstructAD

    rows = macro_rows()
    made = {
        "RelationshipAD": (RelationshipAD(steps=[("s", TSStandardScaler()), ("m", HotellingT2())]),
                           {"s": TSMinMaxScaler()}),
        "ReconstructAD": (ReconstructAD(steps=[("s", TSStandardScaler()), ("w", Flatten(lookback_win=4)),
                                               ("m", HotellingT2())]), {"s": TSMinMaxScaler()}),
        "DeepAD": (DeepAD(steps=[HotellingT2()]), {"steps": [HotellingT2(), HotellingT2()]}),
    }
    stored = {}
    for name, (workflow, change) in made.items():
        workflow._wrapped_model.set_params(**change)
        stored[name] = workflow.fit(rows[:120])
    with open(f"{folder}/workflows_replaced_step.pkl", "wb") as f:
        pickle.dump(stored, f, protocol=4)


def versions(folder):
    import json

    import scipy
    import sklearn

    with open(f"{folder}/versions.json", "w") as f:
        json.dump({"numpy": np.__version__, "scipy": scipy.__version__, "scikit-learn": sklearn.__version__}, f,
                  indent=1)
        f.write("\n")


if __name__ == "__main__":
    relationship_pipelines(sys.argv[1])
    imputers(sys.argv[1])
    workflows_with_a_replaced_step(sys.argv[1])
    versions(sys.argv[1])
