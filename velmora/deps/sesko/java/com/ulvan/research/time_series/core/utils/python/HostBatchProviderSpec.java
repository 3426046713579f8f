package com.ulvan.research.time_series.core.utils.python;

/** Supplier of host observations: the engine hands its buffers and time reference system to the host. */
public interface HostBatchProviderSpec {
    HostObservations get(Object timeTicks, Object values, Object util, Object minIat, Object maxIat, Object trs);
}
