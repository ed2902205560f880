// The answers the overview reads (GET /api/stats, GET /api/channels, GET /api/routes).

export interface StatCellView {
  requests: number;
  errors: number;
  tokens_in: number;
  tokens_out: number;
  bytes: number;
  cache_read: number;
  cache_write: number;
}

export interface StatDay {
  day: string;
  requests: number;
  errors: number;
  tokens_in: number;
  tokens_out: number;
}

export interface StatsView {
  today: StatCellView;
  total: StatCellView;
  /** Newest first, at most 14, only days with records; null when there are none. */
  days: StatDay[] | null;
}

export interface ChannelView {
  id: string;
  name: string;
  kind: string;
  base_url: string;
  models: string[];
  catch_all: boolean;
  enabled: boolean;
  priority: number;
  circuit_open?: boolean;
  circuit_remain_sec?: number;
}

export interface RouteView {
  id: string;
  name: string;
  enabled: boolean;
}
