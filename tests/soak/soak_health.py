"""The running program's health from /proc: resident memory, open descriptors and threads,
sampled all along, and whether any of them keeps growing after the warm-up."""

import os
import time


def sample(pid):
    """(resident KiB, open descriptors, threads), then the resident KiB of the heap and of
    mapped files apart, of a live process; None once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            fields = dict(line.split(":", 1) for line in status if ":" in line)
        return (int(fields["VmRSS"].split()[0]), len(os.listdir(f"/proc/{pid}/fd")),
                int(fields["Threads"]), int(fields["RssAnon"].split()[0]),
                int(fields["RssFile"].split()[0]))
    except (OSError, KeyError, ValueError):
        return None


def slope_per_hour(points):
    """Least-squares slope of (seconds, value) points, in value per hour."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mean_t = sum(t for t, _ in points) / n
    mean_v = sum(v for _, v in points) / n
    spread = sum((t - mean_t) ** 2 for t, _ in points)
    if spread == 0:
        return 0.0
    return sum((t - mean_t) * (v - mean_v) for t, v in points) / spread * 3600


class Health:
    """Samples of one process. What counts as growth: a slope after the warm-up above the
    limit per hour, and a last third of the run whose low point is above the middle third's
    highest by more than the limit scaled to that time (a leak climbs; churn comes back)."""

    NAMES = ("memory KiB", "descriptors", "threads")

    def __init__(self, pid, warm_up_s, limits_per_hour=(8192, 4, 1)):
        self.pid = pid
        self.started = time.monotonic()
        self.warm_up_s = warm_up_s
        self.limits = limits_per_hour
        self.samples = []  # (seconds since start, (rss, fds, threads))

    def take(self):
        values = sample(self.pid)
        if values:
            self.samples.append((time.monotonic() - self.started, values))
        return values

    def _after_warm_up(self):
        late = [(t, v) for t, v in self.samples if t >= self.warm_up_s]
        return late if len(late) >= 6 else self.samples[len(self.samples) // 2:]

    def rows(self):
        """Per measure: name, first, last, slope per hour after the warm-up, grew."""
        late = self._after_warm_up()
        rows = []
        for index, name in enumerate(self.NAMES):
            if not self.samples:
                rows.append((name, None, None, 0.0, False))
                continue
            points = [(t, v[index]) for t, v in late]
            slope = slope_per_hour(points)
            third = len(points) // 3
            climbed = False
            if third >= 2:
                middle = max(v for _, v in points[third:2 * third])
                low_end = min(v for _, v in points[2 * third:])
                hours = (points[-1][0] - points[third][0]) / 3600
                climbed = low_end - middle > max(self.limits[index] * hours, self.limits[index] / 4)
            grew = slope > self.limits[index] and climbed
            rows.append((name, self.samples[0][1][index], self.samples[-1][1][index], slope, grew))
        return rows

    def grew(self):
        return any(row[4] for row in self.rows())

    def save(self, path):
        """The samples as a table (seconds, then each measure), to plot or read back."""
        with open(path, "w") as table:
            table.write("seconds\t" + "\t".join(self.NAMES) + "\tanon KiB\tfile KiB\n")
            for t, values in self.samples:
                table.write(f"{t:.1f}\t" + "\t".join(str(v) for v in values) + "\n")
