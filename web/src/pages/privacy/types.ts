// The privacy API's answers as the program writes them, and the page's fixed texts about them.

export interface Resource {
  id: string;
  kind: string;
  name: string;
  /** Secret fields arrive masked ("****" or, for a long one, "****wxyz"); sending a mask back keeps the stored value. */
  fields: Record<string, string>;
  note?: string;
  enabled: boolean;
  created_at: string;
  updated_at: string;
}

export interface SchemaField {
  key: string;
  label: string;
  secret: boolean;
  required: boolean;
}

export interface ResourcesAnswer {
  resources: Resource[];
  schemas: Record<string, SchemaField[]>;
  labels: Record<string, string>;
}

export interface ResourcesChanged {
  ok: boolean;
  resources: Resource[];
}

export interface DetectorSwitches {
  ipv4: boolean;
  ipv6: boolean;
  email: boolean;
  phone: boolean;
  mac: boolean;
  key: boolean;
  host_port: boolean;
}

export interface PrivacyAuto extends DetectorSwitches {
  enabled: boolean;
}

export interface PrivacySettings {
  enabled: boolean;
  /** The older flat list; the program moves its entries into assets, but it is sent back as it came. */
  items: unknown[];
  hint?: boolean;
  auto?: PrivacyAuto;
}

export interface PreviewAnswer {
  masked: string;
  count: number;
  auto_count?: number;
  enabled: boolean;
}

export interface Intercept {
  value: string;
  kind: string;
  count: number;
  first_at: string;
  last_at: string;
}

export interface InterceptsAnswer {
  total: number;
  count: number;
  items: Intercept[];
}

/** The kinds in the order the form offers them. */
export const KIND_ORDER = ['server', 'apikey', 'database', 'custom'] as const;

export const KIND_HINTS: Record<string, string> = {
  server: '主机地址、登录账号与密码',
  apikey: '第三方服务的 API Key',
  database: '数据库地址、库名、账号与密码',
  custom: '任何一段不想外发的文字',
};

/**
 * The fields whose values are replaced before a call leaves the machine, and what they become. Other fields (port,
 * provider, Base URL …) only describe the asset.
 */
export const PROTECTED: Record<string, Record<string, 'ip' | 'md5' | 'custom'>> = {
  server: { host: 'ip', user: 'md5', password: 'md5' },
  apikey: { key: 'md5' },
  database: { host: 'ip', name: 'md5', user: 'md5', password: 'md5' },
  custom: { value: 'custom' },
};

export const REPLACED_BY: Record<'ip' | 'md5' | 'custom', string> = {
  ip: '发出前替换为 192.0.2.x',
  md5: '发出前替换为 MD5 摘要',
  custom: '发出前替换为 MD5 摘要,或下方的自定义替换值',
};

export interface DetectorInfo {
  key: keyof DetectorSwitches;
  label: string;
  hint: string;
}

export const DETECTORS: DetectorInfo[] = [
  { key: 'ipv4', label: 'IPv4 地址', hint: '如 10.1.2.3、192.168.1.8;回环、链路本地与文档地址不替换' },
  { key: 'ipv6', label: 'IPv6 地址', hint: '完整写法的地址;::1、fe80 开头与文档地址段不替换' },
  { key: 'email', label: '邮箱地址', hint: '如 name@corp.cn;example.com 等保留域名不替换' },
  { key: 'phone', label: '手机号', hint: '中国大陆 11 位手机号(1 开头,第二位 3–9)' },
  { key: 'mac', label: 'MAC 地址', hint: '如 00:1a:2b:3c:4d:5e' },
  { key: 'key', label: '密钥与令牌', hint: 'OpenAI、AWS、GitHub、Slack 密钥、JWT,以及 32 位以上的随机串' },
  { key: 'host_port', label: '主机:端口', hint: '如 10.0.0.5:5432、db.corp.cn:3306,整体替换' },
];

/** Where an intercepted value came from: an asset, or the detector that found it. */
export function sourceLabel(kind: string): string {
  if (kind === 'list') return '资产';
  const d = DETECTORS.find((x) => x.key === kind);
  return d ? '自动 · ' + d.label : kind || '—';
}

export function defaultAuto(): PrivacyAuto {
  return { enabled: false, ipv4: true, ipv6: true, email: true, phone: true, mac: true, key: true, host_port: true };
}

export function kindLabel(labels: Record<string, string>, kind: string): string {
  return labels[kind] ?? kind;
}
