import { mountPage } from '@shared/mountPage';
import { ToolsPage } from './ToolsPage';
import './tools.css';

mountPage({ page: 'tools', title: '工具接入', subtitle: '把编程工具指向本机中转' }, () => <ToolsPage />);
