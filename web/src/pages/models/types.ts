// What the models page reads: GET /api/models, the channel list and the 30-day statistics.

/** A channel as the catalogue and the route views name it. */
export interface ChannelBrief {
  id: string;
  name: string;
  kind: string;
  priority: number;
}

export interface Route {
  id: string;
  name: string;
  target?: string;
  channel_id?: string;
  enabled: boolean;
  note?: string;
  created_at?: string;
  updated_at?: string;
  /** The channels that would serve the route; absent when none. */
  channels?: ChannelBrief[];
}

export interface Catalogue {
  models: { id: string; channels: ChannelBrief[] | null }[] | null;
  catch_all: ChannelBrief[] | null;
  routes: Route[] | null;
}

export interface RoutesAnswer {
  ok: boolean;
  routes: Route[] | null;
}

/** The fields of the channel list the page needs. */
export interface ChannelItem {
  id: string;
  name: string;
  enabled: boolean;
  catch_all: boolean;
  models: string[];
  priority: number;
}

interface Cell {
  requests: number;
  errors: number;
}

export interface Stats {
  by_model: { name: string; total: Cell }[] | null;
}

/** The body of POST and PUT /api/routes: every text is sent, since an absent one clears it. */
export interface RouteInput {
  name: string;
  target: string;
  channel_id: string;
  note: string;
  enabled: boolean;
}

export function routeInput(r: Route): RouteInput {
  return { name: r.name, target: r.target ?? '', channel_id: r.channel_id ?? '', note: r.note ?? '', enabled: r.enabled };
}

/** Channels in the order they are tried: priority ascending, equal priorities in configuration order. */
export function byPriority<T extends { priority: number }>(list: T[]): T[] {
  return [...list].sort((a, b) => a.priority - b.priority);
}

const pad = (n: number) => String(n).padStart(2, '0');

/** Local calendar day "YYYY-MM-DD", `back` days before today. */
export function dayBefore(back: number, now = new Date()): string {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The channels page filtered to one channel. */
export function channelLink(name: string): string {
  return '/channels?q=' + encodeURIComponent(name);
}
