// The console's pages: sidebar groups, paths and the letters of the "g" + letter shortcuts.

export type PageId = 'overview' | 'usage' | 'channels' | 'models' | 'tools' | 'verify' | 'privacy' | 'settings' | 'logs';

export interface NavItem {
  page: PageId;
  label: string;
  href: string;
  letter: string;
  icon: string;
}

export interface NavGroup {
  label: string;
  items: NavItem[];
}

export const NAV_GROUPS: NavGroup[] = [
  {
    label: '运行',
    items: [
      { page: 'overview', label: '概览', href: '/', letter: 'o', icon: 'home' },
      { page: 'usage', label: '用量', href: '/usage', letter: 'u', icon: 'chart' },
    ],
  },
  {
    label: '配置',
    items: [
      { page: 'channels', label: '渠道', href: '/channels', letter: 'c', icon: 'plug' },
      { page: 'models', label: '模型路由', href: '/models', letter: 'm', icon: 'route' },
      { page: 'tools', label: '工具接入', href: '/tools', letter: 't', icon: 'tool' },
    ],
  },
  {
    label: '安全',
    items: [
      { page: 'verify', label: '验真', href: '/verify', letter: 'v', icon: 'check' },
      { page: 'privacy', label: '安全', href: '/privacy', letter: 'p', icon: 'shield' },
      { page: 'settings', label: '设置与接入', href: '/settings', letter: 's', icon: 'gear' },
    ],
  },
];

export const NAV_ITEMS: NavItem[] = NAV_GROUPS.flatMap((g) => g.items);

/** The sidebar entry a page belongs to (the old logs page sits under usage). */
export function navPageOf(page: PageId): PageId {
  return page === 'logs' ? 'usage' : page;
}
