// Local calendar days for the request trend.

const pad = (n: number) => String(n).padStart(2, '0');

export function dayText(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The last `n` local days, oldest first, each as its "YYYY-MM-DD" text and its local midnight in unix seconds. */
export function lastDays(n: number, now = new Date()): { day: string; x: number }[] {
  const out: { day: string; x: number }[] = [];
  for (let i = n - 1; i >= 0; i--) {
    // Midnight: the chart labels its ticks, which fall on midnights, with the day they begin.
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - i);
    out.push({ day: dayText(d), x: Math.floor(d.getTime() / 1000) });
  }
  return out;
}
