// GET /api/settings.

export interface ModelPrice {
  in: number;
  out: number;
  cache_read: number;
  cache_write: number;
}

export interface Pricing {
  unit?: string;
  models?: Record<string, ModelPrice>;
  default?: ModelPrice;
}

export interface Settings {
  port: number;
  access_key: string;
  max_body: number;
  auto_fetch_models: boolean;
  auto_fetch_minutes: number;
  log_detail_persist: boolean;
  log_detail_keep: number;
  log_keep: number;
  pricing: Pricing;
}

/** PUT /api/settings. */
export interface SaveResult {
  ok: boolean;
  port_changed: boolean;
}
