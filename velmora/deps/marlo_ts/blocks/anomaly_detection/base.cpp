// velmora.deps.marlo_ts.blocks.anomaly_detection.base: the anomaly-detector roles of a
// block.  Scores and labels are the wrapped model's (labels: -1 anomalous, 1 normal).
#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

namespace {
// Both roles take their scoring methods from here, so a change to a delegated method reaches the
// two classes alike. It has to run before the builder's finish().
void anomaly_members(vb::ClassBuilder& b) {
    vb::delegate(b, "anomaly_score",
                 "Anomaly scores of the wrapped model for X (higher is more anomalous); the wrapped class "
                 "(_WRAPPED_CLASS) says how it scores each row.");
    vb::delegate(b, "predict",
                 "Labels of the wrapped model for X: -1 anomalous, 1 normal; the wrapped class (_WRAPPED_CLASS) "
                 "says what each row is compared with.");
}
}  // namespace

PYBIND11_MODULE(base, m) {
    m.doc() = "Anomaly-detector roles of the blocks.";
    {
        // This role registers no constructor of its own, unlike the scikit-learn one below.
        vb::ClassBuilder b(m, "ZARNAnomalyDetectorMixin");
        b.doc("Anomaly-detector role for the modelling library's anomaly algorithms.");
        anomaly_members(b);
        b.finish();
    }
    {
        vb::ClassBuilder b(m, "SKLearnAnomalyDetectorMixin");
        b.doc("Anomaly-detector role for scikit-learn style detectors: builds the wrapped model.");
        // Only this role adds the constructor that builds the wrapped model, which the delegated
        // `anomaly_score` and `predict` then call.
        vb::wrapped_init(b);
        anomaly_members(b);
        b.finish();
    }
}
