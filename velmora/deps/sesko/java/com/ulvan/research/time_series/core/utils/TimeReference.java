package com.ulvan.research.time_series.core.utils;

import java.time.Duration;
import java.time.ZonedDateTime;

/** A time reference system: the duration of one time tick and the start time of tick 0. */
public final class TimeReference {
    private final Duration granularity;
    private final ZonedDateTime startTime;

    public TimeReference(Duration granularity, ZonedDateTime startTime) {
        if (granularity == null || granularity.isNegative()) throw new IllegalArgumentException("granularity");
        if (startTime == null) throw new IllegalArgumentException("startTime");
        this.granularity = granularity;
        this.startTime = startTime;
    }

    public Duration getGranularity() { return granularity; }

    public ZonedDateTime getStartTime() { return startTime; }

    @Override
    public String toString() { return "TimeReference(" + granularity + ", " + startTime + ")"; }
}
