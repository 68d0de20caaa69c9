"""What the benchmark prints: medians over the runs and Markdown tables."""
import statistics


def med(runs, i):
    """Median of field i over the runs that ended with the right file (NaN when none did):
    a failed run's time says nothing about the speed."""
    good = [run[i] for run in runs if run[3]]
    return statistics.median(good) if good else float("nan")


def print_table(header, rows):
    print("\n| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(str(cell) for cell in row) + " |")
    print(flush=True)


def correct_runs(runs):
    return f"{sum(run[3] for run in runs)}/{len(runs)}"
