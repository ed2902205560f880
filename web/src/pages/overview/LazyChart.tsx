import type { ChartProps } from '@shared/chart/Chart';
import type { FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';

let loaded: Promise<FunctionComponent<ChartProps>> | undefined;

/**
 * The shared Chart, fetched after the page has painted: the chart library is the largest part of the page and
 * must not hold back the numbers above it. The box keeps its height meanwhile, so nothing jumps.
 */
export function LazyChart(props: ChartProps) {
  const [Chart, setChart] = useState<FunctionComponent<ChartProps> | null>(null);
  useEffect(() => {
    let live = true;
    loaded ??= import('@shared/chart/Chart').then((m) => m.Chart);
    loaded.then((c) => live && setChart(() => c)).catch(() => (loaded = undefined));
    return () => {
      live = false;
    };
  }, []);
  if (!Chart) return <div class="overview-chart-wait" style={{ height: `${props.height ?? 200}px` }} aria-busy="true" />;
  return <Chart {...props} />;
}
