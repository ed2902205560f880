import { useEffect, useRef } from 'preact/hooks';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { fmtDay, fmtNum } from '../format';
import { cssVar, THEME_EVENT } from '../theme';
import './chart.css';

export type SeriesColor = 'accent' | 'muted' | 'ok' | 'warn' | 'err';

export interface ChartSeries {
  label: string;
  /** Default: the accent for the first series, the muted colour for the others. */
  color?: SeriesColor;
  /** Tooltip text of a value (default: thousands separators). */
  format?: (v: number) => string;
}

export interface ChartProps {
  /** X values: unix seconds when `time` (the default), else plain numbers. */
  x: number[];
  /** One array of y values per series, aligned with `x`. */
  values: (number | null)[][];
  series: ChartSeries[];
  kind?: 'line' | 'bars';
  height?: number;
  time?: boolean;
  /** Y axis tick text. */
  yFormat?: (v: number) => string;
  /** Tooltip heading for an x value (default: the local date for times). */
  xFormat?: (x: number) => string;
  /** Accessible name of the chart. */
  label: string;
}

const COLOR_VARS: Record<SeriesColor, string> = {
  accent: '--chart-1',
  muted: '--chart-2',
  ok: '--ok',
  warn: '--warn',
  err: '--err',
};

function seriesColor(s: ChartSeries, index: number): SeriesColor {
  return s.color ?? (index === 0 ? 'accent' : 'muted');
}

function tooltipPlugin(props: ChartProps): uPlot.Plugin {
  let tip: HTMLDivElement;
  const xText = props.xFormat ?? ((x: number) => (props.time === false ? fmtNum(x) : fmtDay(x * 1000)));
  return {
    hooks: {
      init: (u) => {
        tip = document.createElement('div');
        tip.className = 'chart-tip';
        tip.hidden = true;
        u.over.appendChild(tip);
        u.over.addEventListener('mouseleave', () => (tip.hidden = true));
      },
      setCursor: (u) => {
        const i = u.cursor.idx;
        if (i === null || i === undefined || u.cursor.left === undefined || u.cursor.left < 0) {
          tip.hidden = true;
          return;
        }
        tip.replaceChildren();
        const head = document.createElement('div');
        head.className = 'chart-tip-head';
        head.textContent = xText(u.data[0][i] ?? 0);
        tip.appendChild(head);
        props.series.forEach((s, k) => {
          const v = u.data[k + 1]?.[i];
          const line = document.createElement('div');
          const swatch = document.createElement('span');
          swatch.className = `chart-swatch chart-swatch-${seriesColor(s, k)}`;
          line.append(swatch, `${s.label}: ${v === null || v === undefined ? '—' : (s.format ?? fmtNum)(v)}`);
          tip.appendChild(line);
        });
        tip.hidden = false;
        const left = u.cursor.left;
        const top = u.cursor.top ?? 0;
        const flip = left > u.over.clientWidth / 2;
        tip.style.left = flip ? '' : `${left + 12}px`;
        tip.style.right = flip ? `${u.over.clientWidth - left + 12}px` : '';
        tip.style.top = `${Math.max(0, top - 10)}px`;
      },
    },
  };
}

const pad2 = (n: number) => String(n).padStart(2, '0');

// "3/14" for ticks days apart, "09:30" within a day.
function timeTicks(ticks: number[]): string[] {
  const span = ticks.length > 1 ? (ticks[ticks.length - 1] ?? 0) - (ticks[0] ?? 0) : 0;
  return ticks.map((t) => {
    const d = new Date(t * 1000);
    return span > 2 * 86400 ? `${d.getMonth() + 1}/${d.getDate()}` : `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  });
}

function build(el: HTMLDivElement, props: ChartProps): uPlot {
  const grid = cssVar('--chart-grid');
  const axisText = cssVar('--text-muted');
  const font = `12px ${cssVar('--font-ui')}`;
  const bars = props.kind === 'bars';
  const axis: uPlot.Axis = {
    stroke: axisText,
    font,
    grid: { stroke: grid, width: 1 },
    ticks: { stroke: grid, width: 1, size: 4 },
  };
  const opts: uPlot.Options = {
    width: Math.max(200, el.clientWidth),
    height: props.height ?? 200,
    legend: { show: false },
    cursor: { y: false, points: { size: 6 }, drag: { x: false, y: false } },
    scales: {
      // Bars are centred on their x: half a step of room at both ends keeps the outer bars whole.
      x: {
        time: props.time !== false,
        range: (_u, min, max) => {
          const step = bars && props.x.length > 1 ? (max - min) / (props.x.length - 1) / 2 : 0;
          return [min - step, max + step];
        },
      },
      // Counts, tokens, bytes and money: the axis starts at zero so that heights compare honestly.
      y: { range: (_u, _min, max) => [0, max > 0 ? max * 1.1 : 1] },
    },
    axes: [
      {
        ...axis,
        grid: { show: false },
        values: props.time === false ? undefined : (_u, ticks) => timeTicks(ticks),
      },
      { ...axis, size: 56, values: (_u, ticks) => ticks.map((v) => (props.yFormat ?? fmtNum)(v)) },
    ],
    series: [
      {},
      ...props.series.map((s, k): uPlot.Series => {
        const color = cssVar(COLOR_VARS[seriesColor(s, k)]);
        return bars
          ? { label: s.label, stroke: color, fill: color, width: 0, paths: uPlot.paths.bars!({ size: [0.6, 36], gap: 2 }), points: { show: false } }
          : { label: s.label, stroke: color, width: 2, points: { show: false } };
      }),
    ],
    plugins: [tooltipPlugin(props)],
  };
  return new uPlot(opts, [props.x, ...props.values] as uPlot.AlignedData, el);
}

/** A uPlot chart that fits its container's width and repaints in the colours of the current theme. */
export function Chart(props: ChartProps) {
  const box = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;

  // Rebuilt when the shape changes (series, kind) or the theme does; data changes only call setData.
  const shape = `${props.kind ?? 'line'}|${props.series.map((s) => s.label + ':' + (s.color ?? '')).join(',')}|${props.height ?? 200}`;
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const make = () => {
      plot.current?.destroy();
      plot.current = build(el, propsRef.current);
    };
    make();
    const ro = new ResizeObserver(() => {
      const u = plot.current;
      if (u && el.clientWidth > 0 && Math.abs(u.width - el.clientWidth) > 1) u.setSize({ width: el.clientWidth, height: u.height });
    });
    ro.observe(el);
    window.addEventListener(THEME_EVENT, make);
    return () => {
      ro.disconnect();
      window.removeEventListener(THEME_EVENT, make);
      plot.current?.destroy();
      plot.current = null;
    };
  }, [shape]);

  useEffect(() => {
    plot.current?.setData([props.x, ...props.values] as uPlot.AlignedData);
  }, [props.x, props.values]);

  return (
    <div class="chart-wrap">
      <div class="chart" ref={box} role="img" aria-label={props.label} />
      {props.series.length > 1 ? (
        <div class="chart-legend">
          {props.series.map((s, k) => (
            <span key={s.label} class="chart-legend-item">
              <span class={`chart-swatch chart-swatch-${seriesColor(s, k)}`} />
              {s.label}
            </span>
          ))}
        </div>
      ) : null}
    </div>
  );
}
