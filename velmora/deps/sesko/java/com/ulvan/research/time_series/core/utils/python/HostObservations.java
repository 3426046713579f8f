package com.ulvan.research.time_series.core.utils.python;

/** Observations held by the host, as the engine sees the collection a supplier returns. */
public interface HostObservations {
    Object getTimeTicks();
    Object getValues();
    Object getUtil();
    Object getMinIat();
    Object getMaxIat();
    /** The engine time reference system the collection was made with, or null. */
    Object getTimeReference();
}
