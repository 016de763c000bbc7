// S3 peer for the upload tests: node start.cjs PORT DIRECTORY (bucket "photos", keys S3RVER/S3RVER).
const S3rver = require('@20minutes/s3rver');

const port = Number(process.argv[2]);
const directory = process.argv[3];
new S3rver({ port, address: '127.0.0.1', directory, silent: true, configureBuckets: [{ name: 'photos' }] })
  .run()
  .then(() => console.log('ready'))
  .catch((e) => {
    console.error(e);
    process.exit(1);
  });
