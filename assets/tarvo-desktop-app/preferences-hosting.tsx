// The image-hosting section: the upload target the floating window uploads to, edited in
// page memory and saved by the core. The secret is only ever in a masked field; the form is
// never written to local storage.
import { useCallback, useEffect, useState } from "react";

import type { QuorVexBridge } from "../index/bridge";
import {
  defaultUploadSettings,
  type UploadProvider,
  type UploadSettings,
  uploadProfile,
  uploadTargetFromProfile,
} from "../quorvex-app/compression-settings";
import { Block, Row, Switch, useFieldId } from "./preferences-parts";

// The upload fields and the secret, as `save_upload_profile` takes them.
export type UploadForm = UploadSettings & { secret: string };

export const initialUploadForm = (): UploadForm => ({ ...defaultUploadSettings(), secret: "" });

export const uploadProviders: readonly [UploadProvider, string][] = [
  ["webdav", "WebDAV"],
  ["s3", "S3 / MinIO"],
  ["r2", "Cloudflare R2"],
  ["oss", "Aliyun OSS"],
  ["ftp", "FTP"],
  ["sftp", "SFTP"],
];

export interface HostingState {
  form: UploadForm;
  edit: (change: Partial<UploadForm>) => void;
  note: string;
  save: () => void;
}

type TextPick = (zh: string, en: string) => string;

// The form of the open page: the defaults, replaced by the saved profile in the turn after
// start (a failed load keeps the defaults).
export function useHostingForm(api: QuorVexBridge, t: TextPick): HostingState {
  const [form, setForm] = useState<UploadForm>(initialUploadForm);
  const [note, setNote] = useState("");

  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      api.loadUploadProfile().then(
        (saved) => {
          const target = uploadTargetFromProfile(saved);
          if (live && target) setForm(uploadProfile(target));
        },
        () => {},
      );
    }, 0);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [api]);

  const edit = useCallback((change: Partial<UploadForm>) => setForm((current) => ({ ...current, ...change })), []);

  const save = () => {
    // A refused save leaves the note as it was.
    api.saveUploadProfile(form).then(
      () => setNote(t("已保存到本机", "Saved locally")),
      () => {},
    );
  };

  return { form, edit, note, save };
}

const bucketProviders = new Set(["s3", "r2", "oss"]);
const regionProviders = new Set(["s3", "r2"]);
const userProviders = new Set(["webdav", "ftp", "sftp"]);
const portProviders = new Set(["ftp", "sftp"]);

function TextRow({ title, value, onChange, placeholder, type = "text" }: { title: string; value: string; onChange: (v: string) => void; placeholder?: string; type?: string }) {
  const id = useFieldId("field");
  return (
    <Row title={title} htmlFor={id}>
      <input
        id={id}
        className="preferences-text"
        type={type}
        value={value}
        placeholder={placeholder}
        autoComplete={type === "password" ? "off" : undefined}
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
      />
    </Row>
  );
}

export function HostingSection({ hosting, t }: { hosting: HostingState; t: TextPick }) {
  const { form, edit, note, save } = hosting;
  const p = form.provider;
  const providerId = useFieldId("provider");
  const portId = useFieldId("port");
  const publicId = useFieldId("public");
  const pathStyleTitle = t("Path-style 地址", "Path-style URLs");

  return (
    <Block title={t("图床上传", "Image hosting")} note={t("兼容 WebDAV、S3/R2、OSS、FTP 和 SFTP；成功后自动复制链接", "WebDAV, S3/R2, OSS, FTP and SFTP; the resulting URL is copied automatically")}>
      <Row title={t("服务类型", "Provider")} htmlFor={providerId}>
        <select id={providerId} className="preferences-select" value={p} onChange={(e) => edit({ provider: e.target.value as UploadProvider })}>
          {uploadProviders.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </Row>
      <TextRow title="Endpoint" value={form.endpoint} placeholder="https://…" onChange={(endpoint) => edit({ endpoint })} />
      {bucketProviders.has(p) && <TextRow title="Bucket" value={form.bucket} onChange={(bucket) => edit({ bucket })} />}
      {bucketProviders.has(p) && <TextRow title="Access Key" value={form.accessKey} onChange={(accessKey) => edit({ accessKey })} />}
      {regionProviders.has(p) && (
        <TextRow title="Region" value={form.region} placeholder={p === "r2" ? "auto" : "us-east-1"} onChange={(region) => edit({ region })} />
      )}
      {userProviders.has(p) && <TextRow title={t("用户名", "Username")} value={form.username} onChange={(username) => edit({ username })} />}
      {portProviders.has(p) && (
        <Row title={t("端口", "Port")} htmlFor={portId}>
          <input
            id={portId}
            className="preferences-text preferences-port"
            type="number"
            min={1}
            max={65535}
            value={form.port === 0 ? "" : String(form.port)}
            onChange={(e) => edit({ port: e.target.value === "" ? 0 : Number(e.target.value) })}
          />
        </Row>
      )}
      {p === "sftp" && (
        <TextRow title={t("SSH 私钥路径（可选）", "SSH private key path (optional)")} value={form.keyPath} onChange={(keyPath) => edit({ keyPath })} />
      )}
      <TextRow title={t("密码 / Secret", "Password / Secret")} type="password" value={form.secret} onChange={(secret) => edit({ secret })} />
      {p === "s3" && (
        <Row title={pathStyleTitle} note={t("MinIO 与部分自建 S3 通常需要开启", "Usually required by MinIO and some self-hosted S3 services")}>
          <Switch checked={form.pathStyle} label={pathStyleTitle} onChange={(pathStyle) => edit({ pathStyle })} />
        </Row>
      )}
      <TextRow title={t("远端目录", "Remote folder")} value={form.remotePath} onChange={(remotePath) => edit({ remotePath })} />
      <Row title={t("公开访问地址", "Public base URL")} htmlFor={publicId} note={note || undefined}>
        <input
          id={publicId}
          className="preferences-text"
          type="text"
          value={form.publicBaseUrl}
          spellCheck={false}
          onChange={(e) => edit({ publicBaseUrl: e.target.value })}
        />
        <button type="button" className="preferences-button" onClick={save}>
          {t("保存", "Save")}
        </button>
      </Row>
    </Block>
  );
}
